// A program sees only 0 from a KivPortOpen that failed, and 7001 from every
// call after it. So that its user learns why, the library tells it on
// standard error, once per failed open, in a line of its own.
#pragma once

#include <string>

namespace standin {

// Writes "KivDll: cannot open a port: <why>" and a newline to standard
// error, in one write.
void say_open_failed(const std::string &why);

}  // namespace standin
