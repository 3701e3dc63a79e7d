/*
 * Gives callers shared access to one XML settings file. Open loads it from the given directory, or
 * the host executable's when none was given, and counts repeated opens of the same path; Close
 * drops the document when that count reaches zero. Every read or write first formats a
 * printf-style element path, then runs on the loaded document under one spin lock, converting
 * between wide strings and UTF-8. A failed Open still records the path, so CreateNew can write a
 * fresh file there.
 */
#include "base/xml_settings_api.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "platform/system_info.h"
#include "platform/xml_document.h"
#include "platform/xml_limits.h"

namespace {

using norvane::platform::XmlDocument;

constexpr std::size_t kMaxPathLength = 1023;

// Formats an element path; false when it does not fit the limit.
bool FormatPath(std::string& path, const char* format, va_list arguments) {
    if (format == nullptr) {
        return false;
    }
    char buffer[kMaxPathLength + 1];
    // vsnprintf returns the length the full text would need, so a 1500-character path yields 1500
    // and is refused rather than used truncated.
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    if (length < 0 || static_cast<std::size_t>(length) > kMaxPathLength) {
        return false;
    }
    path.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// Formats the element path and runs `operation` on the open document under
// the lock; `failed` when the path does not fit or no document is open.
template <class Result, class Operation>
Result OnPath(norvane::CSpinLock& lock, const std::unique_ptr<XmlDocument>& document, const char* format,
              va_list arguments, Result failed, Operation operation) {
    // Formatted before the lock is taken, so only the document work runs under it.
    std::string path;
    if (!FormatPath(path, format, arguments)) {
        return failed;
    }
    norvane::CSpinLockGuard guard(lock);
    return document ? operation(*document, path) : failed;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    // Each wchar_t is taken as one code point. Values above 0x10FFFF or in the surrogate range
    // become U+FFFD, so with 16-bit wchar_t a UTF-16 surrogate pair turns into two replacement
    // characters.
    for (const wchar_t wide : text) {
        auto codePoint = static_cast<std::uint32_t>(wide);
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            codePoint = 0xFFFD;
        }
        norvane::platform::AppendUtf8(out, codePoint);
    }
    return out;
}

// The DOM has validated the document's UTF-8 only loosely, so malformed
// sequences become U+FFFD instead of being trusted.
std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        // A continuation byte (0x80 to 0xBF) or a lead byte from 0xF8 up leaves length at 0 and is
        // invalid.
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            length = 1;
            codePoint = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        }
        // A sequence cut off by the end of the text is invalid as well.
        bool valid = length != 0 && index + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[index + k]);
            valid = (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by length, these reject overlong forms. C0 80 decodes to 0, below 0x80, and is
        // replaced; E2 82 AC decodes to 0x20AC and passes.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && codePoint >= kSmallest[length] && codePoint <= 0x10FFFF &&
                !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
        if (!valid) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            // Only one byte is skipped, so the next byte can start a new sequence: E2 41 yields
            // U+FFFD and then 'A'.
            ++index;
            continue;
        }
        out.push_back(static_cast<wchar_t>(codePoint));
        index += length;
    }
    return out;
}

}  // namespace

CXMLSettingsAPI::CXMLSettingsAPI(std::string directory) : directory_(std::move(directory)) {}

CXMLSettingsAPI::~CXMLSettingsAPI() = default;

CXMLSettingsAPI::Result CXMLSettingsAPI::Open(const char* fileName) {
    norvane::CSpinLockGuard guard(lock_);
    if (fileName == nullptr || *fileName == '\0') {
        return Result::InvalidArgument;
    }
    // An empty directory_ defers to the host executable's directory, read at each Open.
    std::string directory = directory_.empty() ? norvane::platform::HostExecutableDirectory() : directory_;
    if (!directory.empty() && directory.back() != '/') {
        directory.push_back('/');
    }
    const std::string path = directory + fileName;
    if (document_) {
        // With a document loaded, the same full path only raises the open count. Any other path is
        // refused as Busy and leaves the loaded document alone.
        if (path != filePath_) {
            return Result::Busy;
        }
        ++openCount_;
        return Result::Ok;
    }
    // Recorded before the file checks, so after NotFound or LoadFailed, GetFilePath and CreateNew
    // use this path.
    filePath_ = path;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // An empty file counts as missing, so CreateNew may write over it.
    if (error || size == 0 || !std::filesystem::is_regular_file(path, error)) {
        return Result::NotFound;
    }
    auto document = std::make_unique<XmlDocument>(XmlDocument::Whitespace::Preserve);
    // document_ is set only after a successful load, so a failed load leaves no document open.
    if (!document->LoadFile(path)) {
        return Result::LoadFailed;
    }
    document_ = std::move(document);
    openCount_ = 1;
    return Result::Ok;
}

bool CXMLSettingsAPI::CreateNew(const char* rootName) {
    norvane::CSpinLockGuard guard(lock_);
    // Needs an earlier Open that recorded a path and left no document loaded. The new file is only
    // written; a later Open must load it.
    if (rootName == nullptr || document_ || filePath_.empty()) {
        return false;
    }
    XmlDocument document(XmlDocument::Whitespace::Preserve);
    return document.CreateNew(rootName) && document.Save(filePath_);
}

std::int32_t CXMLSettingsAPI::Close() {
    norvane::CSpinLockGuard guard(lock_);
    // A Close with nothing open leaves the count at 0 and returns 0. The document is dropped only
    // when the count falls from 1 to 0.
    if (openCount_ > 0 && --openCount_ == 0) {
        document_.reset();
    }
    return openCount_;
}

bool CXMLSettingsAPI::Save() {
    norvane::CSpinLockGuard guard(lock_);
    return document_ && document_->Save(filePath_);
}

bool CXMLSettingsAPI::GetValue(std::wstring& value, const char* pathFormat, ...) {
    std::string text;
    va_list arguments;
    va_start(arguments, pathFormat);
    const bool found =
        OnPath(lock_, document_, pathFormat, arguments, false,
               [&](XmlDocument& document, const std::string& path) { return document.FindElementText(path, text); });
    va_end(arguments);
    // Converted whatever the outcome. text stays empty when the path is too long or nothing is
    // open, so value becomes empty then.
    value = Utf8ToWide(text);
    return found;
}

bool CXMLSettingsAPI::GetValue(std::string& value, const char* pathFormat, ...) {
    // Cleared first, so the early failures in OnPath leave an empty value.
    value.clear();
    va_list arguments;
    va_start(arguments, pathFormat);
    const bool found =
        OnPath(lock_, document_, pathFormat, arguments, false,
               [&](XmlDocument& document, const std::string& path) { return document.FindElementText(path, value); });
    va_end(arguments);
    return found;
}

bool CXMLSettingsAPI::SetValue(const std::wstring& value, const char* pathFormat, ...) {
    va_list arguments;
    va_start(arguments, pathFormat);
    const bool written =
        OnPath(lock_, document_, pathFormat, arguments, false, [&](XmlDocument& document, const std::string& path) {
            return document.SetElementText(path, WideToUtf8(value));
        });
    va_end(arguments);
    return written;
}

bool CXMLSettingsAPI::SetValue(const std::string& value, const char* pathFormat, ...) {
    va_list arguments;
    va_start(arguments, pathFormat);
    const bool written =
        OnPath(lock_, document_, pathFormat, arguments, false,
               [&](XmlDocument& document, const std::string& path) { return document.SetElementText(path, value); });
    va_end(arguments);
    return written;
}

bool CXMLSettingsAPI::NodeExists(const char* pathFormat, ...) {
    va_list arguments;
    va_start(arguments, pathFormat);
    const bool exists =
        OnPath(lock_, document_, pathFormat, arguments, false,
               [](XmlDocument& document, const std::string& path) { return document.ElementExists(path); });
    va_end(arguments);
    return exists;
}

bool CXMLSettingsAPI::RemoveNode(const char* pathFormat, ...) {
    va_list arguments;
    va_start(arguments, pathFormat);
    const bool removed =
        OnPath(lock_, document_, pathFormat, arguments, false,
               [](XmlDocument& document, const std::string& path) { return document.RemoveElement(path); });
    va_end(arguments);
    return removed;
}

std::size_t CXMLSettingsAPI::GetChildCount(const char* pathFormat, ...) {
    va_list arguments;
    va_start(arguments, pathFormat);
    const std::size_t count =
        OnPath(lock_, document_, pathFormat, arguments, std::size_t{0},
               [](XmlDocument& document, const std::string& path) { return document.CountChildElements(path); });
    va_end(arguments);
    return count;
}

bool CXMLSettingsAPI::IsOpen() const {
    norvane::CSpinLockGuard guard(lock_);
    return document_ != nullptr;
}

std::string CXMLSettingsAPI::GetFilePath() const {
    norvane::CSpinLockGuard guard(lock_);
    return filePath_;
}
