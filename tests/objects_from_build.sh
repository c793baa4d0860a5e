#!/usr/bin/env bash
# A compiler launcher for the demo test's fresh clone: where the source
# tree's own build already holds an object compiled with the same flags
# from the same sources, and up to date with them, the object is copied
# from there rather than compiled again; any other is compiled. So the
# clone is configured, built and linked as a newcomer's would be, without
# the minute of compiling that a busy machine takes for it.
#   objects_from_build.sh SOURCE_DIR CLONE_DIR COMPILER ARGUMENTS...
# (as CMAKE_CXX_COMPILER_LAUNCHER, "objects_from_build.sh;SOURCE;CLONE").
set -uo pipefail
source_dir=$1 clone=$2
shift 2

compile() { exec "$@"; }

object='' depfile=''
args=("$@")
for ((i = 0; i < ${#args[@]} - 1; ++i)); do
    case ${args[i]} in
    -o) object=${args[i + 1]} ;;
    -MF) depfile=${args[i + 1]} ;;
    esac
done
[[ -n $object && -n $depfile ]] || compile "$@"
[[ $object == /* ]] || object=$PWD/$object
[[ $depfile == /* ]] || depfile=$PWD/$depfile
[[ $object == "$clone/build/"* && $depfile == "$clone/build/"* ]] || compile "$@"

# The same place in the source tree's build.
own() { printf '%s\n' "$source_dir/${1#"$clone"/}"; }
ownObject=$(own "$object")
ownDepfile=$(own "$depfile")
[[ -f $ownObject && -f $ownDepfile ]] || compile "$@"

# Compiled with the same compiler and flags, the paths aside.
flags=${object%%.dir/*}.dir/flags.make
[[ -f $flags && -f $(own "$flags") ]] || compile "$@"
cmp -s <(sed "s#$clone#$source_dir#g" "$flags") "$(own "$flags")" || compile "$@"

# From the same sources, every one older than the object.
deps=$(sed -e 's/^[^:]*://' -e 's/\\$//' "$ownDepfile" | tr -s ' \t' '\n' | sed '/^$/d')
while IFS= read -r dep; do
    [[ -f $dep && ! $dep -nt $ownObject ]] || compile "$@"
    if [[ $dep == "$source_dir/"* ]]; then
        cmp -s "$dep" "$clone/${dep#"$source_dir"/}" || compile "$@"
    fi
done <<<"$deps"

cp "$ownObject" "$object" || compile "$@"
sed "s#$source_dir#$clone#g" "$ownDepfile" >"$depfile" || compile "$@"
