// A system library opened on first use instead of being linked into the program. Every library the
// executable names is loaded, relocated and initialised before main, and it lengthens each symbol lookup
// the dynamic loader makes afterwards (those of the toolkit's own plug-ins at start-up among them): the
// optional ones with long dependency tails (libcurl with its TLS and directory clients, libpulse with
// its codecs, libarchive, libxdo) cost the launch tens of milliseconds when linked. Opened here, they
// cost nothing until a feature first uses them. A library is never closed again.
#pragma once

#include <string>

#include "util/result.hpp"

namespace qv::platform {

class SharedLibrary {
  public:
    // Opens the library by its soname (e.g. "libcurl.so.4"); the error names it.
    static Result<SharedLibrary> open(std::string soname);

    // Sets `slot` to the library's function `name`; the error names both.
    template <class Function>
    Outcome find(const char* name, Function*& slot) const {
        auto address = symbol(name);
        if (!address) return address.failure();
        slot = reinterpret_cast<Function*>(*address);
        return success();
    }

    const std::string& soname() const { return soname_; }

  private:
    SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
    Result<void*> symbol(const char* name) const;

    void* handle_ = nullptr;
    std::string soname_;
};

}  // namespace qv::platform
