// The secret that opens plcsim web: fresh for each run, known only to
// whoever reads the line plcsim web prints.
#pragma once

#include <string>
#include <string_view>

namespace plcsim {

// 32 bytes from the kernel's random source, as 64 hex digits; empty when
// there is no random source to read.
std::string fresh_token();

// Whether given is the token, taking as long whatever given holds, so the
// time of an answer tells nothing of how much of a guess was right.
bool same_token(std::string_view given, std::string_view token);

}  // namespace plcsim
