// The whole C++ runtime the library's code needs, so that none of the
// system's is linked in: no unwinder, no exception objects, no emergency
// pool for them allocated when the library loads. The library's code is
// built without exceptions; an exception could never have crossed the C
// interface anyway, it would have ended the process there. What would
// have thrown ends it here, with one line on standard error that says why:
// memory or a lock gone, or a size or a string that the library never
// makes (a fault of the library itself). The link takes nothing from
// libstdc++, so a use of anything more in the library's code fails to
// link.
//
// Every definition here stays inside the library, as the rest of it does:
// a client's own operator new or runtime is neither used nor disturbed.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

[[noreturn]] void fail(const char *why) {
    const char prefix[] = "KivDll: ";
    // Nothing is left to report a failed write to: the process ends anyway.
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, why, std::strlen(why));
    (void)!write(STDERR_FILENO, "\n", 1);
    std::abort();
}

}  // namespace

void *operator new(std::size_t size) {
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        fail("out of memory");
    }
    return p;
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t /*size*/) noexcept { std::free(p); }

// What the standard library's headers call where they would throw.
// NOLINTBEGIN(cert-dcl58-cpp,bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
namespace std {

void __throw_bad_alloc() { fail("out of memory"); }
void __throw_length_error(const char *what) { fail(what); }
void __throw_logic_error(const char *what) { fail(what); }
void __throw_system_error(int error) { fail(std::strerror(error)); }

chrono::steady_clock::time_point chrono::steady_clock::now() noexcept {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return time_point(chrono::seconds(t.tv_sec) + chrono::nanoseconds(t.tv_nsec));
}

}  // namespace std
// NOLINTEND(cert-dcl58-cpp,bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
