#include "host/driver_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace fennocap::host {

std::string DefaultDriverLibraryPath() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        std::filesystem::path beside = program.parent_path() / "libfennocap.so";
        if (std::filesystem::exists(beside, error)) {
            return beside.string();
        }
    }
#ifdef FENNOCAP_DRIVER_LIBRARY
    if (std::filesystem::exists(FENNOCAP_DRIVER_LIBRARY, error)) {
        return FENNOCAP_DRIVER_LIBRARY;
    }
#endif
    return {};
}

std::unique_ptr<DriverLibrary> DriverLibrary::Load(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no driver library given";
        return nullptr;
    }
    // RTLD_LOCAL: the driver's own symbols stay its own, as with a recorder.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
        return nullptr;
    }
    return std::unique_ptr<DriverLibrary>(new DriverLibrary(handle, path));
}

DriverLibrary::~DriverLibrary() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

void* DriverLibrary::Symbol(const char* name) const {
    return handle_ != nullptr && name != nullptr ? ::dlsym(handle_, name) : nullptr;
}

norvane::ipcapture::IIPCaptureDriver* DriverLibrary::CreateDriver(const char* name) const {
    auto create = Resolve<CreateIPCaptureFunction>(name);
    return create != nullptr ? create() : nullptr;
}

bool DriverLibrary::Destroy(norvane::ipcapture::IDeletable* object, const char* name) const {
    auto destroy = Resolve<DeleteIPCaptureFunction>(name);
    if (destroy == nullptr) {
        return false;
    }
    destroy(object);
    return true;
}

}  // namespace fennocap::host
