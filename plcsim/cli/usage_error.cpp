#include "plcsim/cli/usage_error.h"

#include <cstdio>

#include "plcsim/plc/text.h"

namespace plcsim::cli {

int usage_error(const std::string &what) {
    // The words come from the user: a control character in them is shown,
    // not sent to the terminal.
    std::fprintf(stderr, "plcsim: %s (see plcsim --help)\n", text::visible(what).c_str());
    return USAGE_ERROR;
}

}  // namespace plcsim::cli
