/*
 * Finds, opens and closes the driver shared library and turns its exported create and delete
 * functions into calls on driver objects. Opening and closing go through the OS service wrappers,
 * and every export lookup goes through Symbol, which Resolve casts to the wanted function type.
 * CreateDriver and Destroy use that path, so a missing export yields null or false instead of a
 * call.
 */
#include "host/driver_library.h"

#include <filesystem>
#include <vector>

#include "host/os_services.h"

namespace fennocap::host {

std::string DefaultDriverLibraryPath() {
    std::error_code error;
    const std::string directory = ProgramDirectory();
    if (!directory.empty()) {
        // Beside the program (the build tree), then where `cmake --install`
        // and the package put it relative to the program's bin folder.
        const std::filesystem::path bin = std::filesystem::path(directory).parent_path();  // no trailing separator
        // The first existing candidate wins, so a library beside the program shadows an installed
        // one.
        std::vector<std::filesystem::path> candidates = {bin / DriverLibraryFileName()};
#ifdef FENNOCAP_INSTALL_LIBDIR
        // A relative install directory is taken from the prefix above the program's folder: with
        // bin being /opt/x/bin and a relative "lib", the installed candidates are looked for in
        // /opt/x/lib.
        const std::filesystem::path installed = std::filesystem::path(FENNOCAP_INSTALL_LIBDIR).is_absolute()
                                                    ? std::filesystem::path(FENNOCAP_INSTALL_LIBDIR)
                                                    : bin.parent_path() / FENNOCAP_INSTALL_LIBDIR;
        candidates.push_back(installed / "libfennocap.so");
        candidates.push_back(installed / "libfennocap.so.0");
#endif
        for (const auto& candidate : candidates) {
            // The error_code overload makes a permission or I/O failure return false instead of
            // throwing, so such a candidate is skipped.
            if (std::filesystem::exists(candidate, error)) {
                return candidate.lexically_normal().string();
            }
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
