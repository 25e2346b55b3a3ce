#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include "util/texts.hpp"

namespace qv::platform {

Result<SharedLibrary> SharedLibrary::open(std::string soname) {
    // Local: its symbols stay out of the lookups of everything loaded later. Now: a missing function
    // shows here, not as a crash in the middle of a call.
    void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* cause = ::dlerror();
        return fail(texts::library_unavailable(soname, cause == nullptr ? "" : cause));
    }
    return SharedLibrary(handle, std::move(soname));
}

Result<void*> SharedLibrary::symbol(const char* name) const {
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (address == nullptr) return fail(texts::library_symbol_missing(soname_, name));
    return address;
}

}  // namespace qv::platform
