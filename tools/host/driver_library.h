#pragma once
// Loads a driver library by path and resolves its C entry points by name,
// as the recorder does.

#include <memory>
#include <string>

#include "fennocap/capability_query.h"
#include "fennocap/exports.h"

namespace fennocap::host {

// The driver library built with this host (next to the program, else the
// build tree's), or empty when none is found.
std::string DefaultDriverLibraryPath();

class DriverLibrary {
public:
    // None when the library cannot be loaded; `error` says why.
    static std::unique_ptr<DriverLibrary> Load(const std::string& path, std::string& error);
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // The address of an export, or none.
    void* Symbol(const char* name) const;
    template <class Function>
    Function Resolve(const char* name) const {
        return reinterpret_cast<Function>(Symbol(name));
    }

    // Calls the factory `name` (CreateIPCapture, ...); none when missing.
    norvane::ipcapture::IIPCaptureDriver* CreateDriver(const char* name = "CreateIPCapture") const;
    // Hands `object` to the destroyer `name`; false when it is missing.
    bool Destroy(norvane::ipcapture::IDeletable* object, const char* name = "DeleteIPCapture") const;

    const std::string& Path() const { return path_; }

private:
    DriverLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

// Destroys a driver through its library when it goes out of scope.
class DriverHandle {
public:
    DriverHandle(const DriverLibrary& library, norvane::ipcapture::IIPCaptureDriver* driver)
        : library_(library), driver_(driver) {}
    ~DriverHandle() { library_.Destroy(driver_); }
    DriverHandle(const DriverHandle&) = delete;
    DriverHandle& operator=(const DriverHandle&) = delete;

    norvane::ipcapture::IIPCaptureDriverEx5* operator->() const {
        return static_cast<norvane::ipcapture::IIPCaptureDriverEx5*>(driver_);
    }
    norvane::ipcapture::IIPCaptureDriverEx5* Get() const {
        return static_cast<norvane::ipcapture::IIPCaptureDriverEx5*>(driver_);
    }
    explicit operator bool() const { return driver_ != nullptr; }

private:
    const DriverLibrary& library_;
    norvane::ipcapture::IIPCaptureDriver* driver_;
};

}  // namespace fennocap::host
