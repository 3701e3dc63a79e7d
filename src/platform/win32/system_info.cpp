/*
 * Answers questions about the Windows host: the processor count, the directory of the running
 * executable, and the fixed file version of a module or file. The processor count is read once and
 * cached. Path lookups grow a buffer until GetModuleFileNameW fits. The directory and version
 * helpers convert between UTF-8 and UTF-16 through ToWide and ToUtf8.
 */
#include "platform/system_info.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace norvane::platform {
namespace {

// The full path of a module: the loaded one of that name when there is one,
// else the name as given (the system's search order applies).
std::wstring ModulePath(const std::wstring& name) {
    if (HMODULE module = ::GetModuleHandleW(name.c_str()); module != nullptr) {
        std::vector<wchar_t> buffer(MAX_PATH);
        // A length equal to the buffer size means the path was cut short, so the buffer doubles:
        // 260, 520 and so on, up to 8320 characters over six tries. After that the name is
        // returned as given.
        for (int attempt = 0; attempt < 6; ++attempt) {
            const DWORD length = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (length == 0) {
                break;
            }
            if (length < buffer.size()) {
                return std::wstring(buffer.data(), length);
            }
            buffer.resize(buffer.size() * 2);
        }
    }
    return name;
}

}  // namespace

uint32_t ProcessorCount() {
    static const uint32_t count = [] {
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        // A reported count of zero becomes 1, so the cached result is never zero.
        return info.dwNumberOfProcessors == 0 ? 1u : static_cast<uint32_t>(info.dwNumberOfProcessors);
    }();
    return count;
}

std::string HostExecutableDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            const size_t slash = path.find_last_of(L"\\/");
            if (slash == std::wstring::npos) {
                return {};
            }
            // The result keeps the trailing separator, so "C:\app\run.exe" gives "C:\app\". A path
            // with no separator gives an empty string.
            return ToUtf8(path.c_str(), slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

bool GetFileVersion(const std::string& fileName, FileVersion& version) {
    if (fileName.empty()) {
        return false;
    }
    const std::wstring path = ModulePath(ToWide(fileName));
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return false;
    }
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        return false;
    }
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD) {
        return false;
    }
    // Each 32-bit field holds two 16-bit parts: a dwFileVersionMS of 0x00020005 gives major 2 and
    // minor 5.
    version.major = HIWORD(info->dwFileVersionMS);
    version.minor = LOWORD(info->dwFileVersionMS);
    version.build = HIWORD(info->dwFileVersionLS);
    version.revision = LOWORD(info->dwFileVersionLS);
    return true;
}

}  // namespace norvane::platform
