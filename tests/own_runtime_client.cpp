// A C++ client of KivDll with a C++ runtime of its own: libstdc++ linked
// in and exported from the program, as an application that ships its own
// runtime has it, and global operator new and delete replaced. Had the
// library left a single C++ symbol to the loader, it would be bound to
// this program's copy, and the library's allocations would be counted
// here. Makes the requests of one watch; exits 0 when every call worked
// and the library allocated nothing of this program's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kivdll/kivdll.h"

namespace {

std::size_t allocations = 0;

}  // namespace

void *operator new(std::size_t size) {
    ++allocations;
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

int main() {
    // The program's own runtime at work, so that it is a runtime in use.
    const std::vector<std::string> names{"MAIN.PLCVar"};
    const std::size_t before = allocations;
    char name[12] = "MAIN.PLCVar";
    KivAddr addr{};
    std::uint32_t handle = 0;
    std::uint32_t value = 0;
    const bool worked =
        KivPortOpen() != 0 && KivGetLocalAddress(&addr) == 0 &&
        (addr.port = 801,
         KivSyncReadWriteReq(&addr, 0xF003, 0, sizeof handle, &handle, sizeof name, name) == 0) &&
        KivSyncReadReq(&addr, 0xF005, handle, sizeof value, &value) == 0 &&
        KivSyncWriteReq(&addr, 0xF006, 0, sizeof handle, &handle) == 0 && KivPortClose() == 0;
    const std::size_t byTheLibrary = allocations - before;
    std::printf("%s: %s, value %u; the library made %zu allocations of the program's\n",
                names[0].c_str(), worked ? "every call worked" : "a call failed", value,
                byTheLibrary);
    return worked && byTheLibrary == 0 ? 0 : 1;
}
