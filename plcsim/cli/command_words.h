// The words of a command line read into a command's invocation: options
// (with their values) told from operands, each checked against the row of
// the command the words name. The command line reads its argv so; a
// scenario file's step reads its words the same way, without an argv.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plcsim/cli/command.h"
#include "plcsim/plc/plc_types.h"

namespace plcsim::cli {

// The words split into options and the words between them.
struct Arguments {
    std::vector<std::string> words;  // the command and its operands
    std::map<std::string, std::string, std::less<>> options;
    RepeatedValues repeated;
    // How many of the words stood before --, when it was given.
    std::optional<std::size_t> commandAt;
    bool help = false;     // --help or -h
    bool version = false;  // --version
};

// The options and the words between them, the command's name among the
// words; why not, in the words of a usage error, when they make no sense.
// After --, every word is a word.
Parsed<Arguments> read_arguments(std::span<const std::string> args);

// What the arguments give the command their first word names: checked
// against its options, its number of operands and its own check, with the
// socket --socket names or else the one found from the environment.
Parsed<Invocation> invocation_of(const Command &command, Arguments args);

// The words after the command's name (its operands and options as a
// command line has them) read into its invocation, or why not: a scenario
// file's step, say. --help and --version, which are plcsim's and no
// command's, are refused.
Parsed<Invocation> invocation_of(const Command &command, std::span<const std::string> words);

// Why the words after the command's name make no sense for it; nothing
// when they do.
std::optional<std::string> check_operands(const Command &command,
                                          std::span<const std::string> words);

// The same of a whole command's words, its name first: an unknown or
// missing name is refused as the command line refuses it. A part that
// cli itself uses (a scenario's reader, which `run` hands over to) cannot
// include cli; it is handed this function instead, and reads its steps by
// the table all the same.
std::optional<std::string> check_command_words(std::span<const std::string> words);

}  // namespace plcsim::cli
