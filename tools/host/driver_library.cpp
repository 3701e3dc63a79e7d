#include "host/driver_library.h"

#include <filesystem>

#include "host/os_services.h"

namespace fennocap::host {

std::string DefaultDriverLibraryPath() {
    std::error_code error;
    const std::string directory = ProgramDirectory();
    if (!directory.empty()) {
        const std::string beside = directory + DriverLibraryFileName();
        if (std::filesystem::exists(beside, error)) {
            return beside;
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
    void* handle = OpenLibrary(path, error);
    if (handle == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<DriverLibrary>(new DriverLibrary(handle, path));
}

DriverLibrary::~DriverLibrary() {
    if (handle_ != nullptr) {
        CloseLibrary(handle_);
    }
}

void* DriverLibrary::Symbol(const char* name) const {
    return handle_ != nullptr && name != nullptr ? LibrarySymbol(handle_, name) : nullptr;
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
