/*
 * Reads and writes one device's preset file through CXMLSettingsAPI, addressing each value by a
 * printf-style path built from the element names, the 1-based channel and the 0-based index.
 * Initialize opens the file, sets a damaged one aside or creates a new one, and turns auto-save
 * on; SaveEntry, SaveAll and Load then reload the file through Refresh before touching it. A
 * process-wide mutex wraps each reload, change and save, while the object's spin lock guards its
 * own document and flags. Load filters what it reads, so a damaged or hand-edited file yields only
 * usable entries.
 */
#include "ptz/preposition_reader.h"

#include <filesystem>
#include <mutex>

namespace {

// %.2u pads the channel to two digits and %.3u pads the index to three, so channel 0, index 5
// reads /PtzChannel01/Preposition005/Name; larger numbers simply print longer.
constexpr const char* kChannelFormat = "/%s%.2u";
constexpr const char* kNameFormat = "/%s%.2u/%s%.3u/Name";
constexpr const char* kSlotFormat = "/%s%.2u/%s%.3u/Slot";
constexpr const char* kChannelElement = "PtzChannel";
constexpr const char* kPresetElement = "Preposition";

// Readers of one file in different driver objects each hold their own
// document; reading the file again, changing it and saving it must not
// interleave between them, or one would save over the other's change.
std::mutex& FileWriteMutex() {
    static std::mutex mutex;
    return mutex;
}

// Only digits, and at most 10 of them, so std::stoull can neither overflow nor throw; with limit
// 8, "7" gives 7 while "8", "+3", "-1" and "" are refused.
bool ParseSlot(const std::string& text, uint32_t limit, uint32_t& slot) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long long value = std::stoull(text);
    if (value >= limit) {
        return false;
    }
    slot = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

CXMLPrepositionReader::CXMLPrepositionReader(std::string rootName, std::string directory)
    : rootName_(std::move(rootName)), directory_(std::move(directory)) {}

CXMLPrepositionReader::~CXMLPrepositionReader() {
    norvane::CSpinLockGuard guard(lock_);
    if (document_) {
        document_->Close();
    }
}

// Each call first drops any open document and turns auto-save off, so a failed call leaves a
// reader whose saves return false and whose Load is empty.
CXMLPrepositionReader::InitResult CXMLPrepositionReader::Initialize(const std::string& fileName) {
    norvane::CSpinLockGuard guard(lock_);
    std::lock_guard<std::mutex> fileGuard(FileWriteMutex());
    autoSave_ = false;
    if (document_) {
        document_->Close();
        document_.reset();
    }
    const std::filesystem::path path(fileName);
    if (fileName.empty() || !path.has_filename()) {
        return InitResult::Failed;
    }
    // An absolute path replaces the constructor's directory; a relative one is opened under
    // directory_ as given.
    if (path.is_absolute()) {
        directory_ = path.parent_path().string();
        fileName_ = path.filename().string();
    } else {
        fileName_ = fileName;
    }
    auto document = std::make_unique<CXMLSettingsAPI>(directory_);
    InitResult result = InitResult::Loaded;
    CXMLSettingsAPI::Result opened = document->Open(fileName_.c_str());
    if (opened == CXMLSettingsAPI::Result::LoadFailed) {
        // A damaged file still holds what an operator may want back; keep
        // it beside the new one instead of writing over it.
        const std::string damaged = document->GetFilePath();
        std::error_code error;
        std::string aside = damaged + ".bad";
        // Tries name.bad, then name.bad1 and so on up to name.bad99.
        for (int attempt = 1; attempt < 100 && std::filesystem::exists(aside, error); ++attempt) {
            aside = damaged + ".bad" + std::to_string(attempt);
        }
        // When the file cannot be moved aside, the call fails instead of writing a new file over
        // it.
        std::filesystem::rename(damaged, aside, error);
        if (error) {
            return InitResult::Failed;
        }
        setAsideName_ = aside;
        result = InitResult::Replaced;
        // From here on the file is treated as missing, so a fresh document is written under the
        // original name while the result stays Replaced.
        opened = CXMLSettingsAPI::Result::NotFound;
    }
    if (opened == CXMLSettingsAPI::Result::NotFound) {
        if (result == InitResult::Loaded) {
            result = InitResult::Created;
        }
        if (!document->CreateNew(rootName_.c_str())) {
            return InitResult::Failed;
        }
        opened = document->Open(fileName_.c_str());
    }
    if (opened != CXMLSettingsAPI::Result::Ok) {
        return InitResult::Failed;
    }
    document_ = std::move(document);
    autoSave_ = true;
    return result;
}

// The caller holds the file mutex. The fresh document replaces the old one only after it opens
// with Ok.
void CXMLPrepositionReader::Refresh() {
    if (!document_) {
        return;
    }
    auto fresh = std::make_unique<CXMLSettingsAPI>(directory_);
    if (fresh->Open(fileName_.c_str()) != CXMLSettingsAPI::Result::Ok) {
        return;
    }
    document_->Close();
    document_ = std::move(fresh);
}

// Both Name and Slot must be set; the slot goes in as decimal text, the form ParseSlot reads back.
bool CXMLPrepositionReader::WriteEntry(uint32_t channel, uint32_t index, uint32_t slot, const std::string& name) {
    return document_ && document_->SetValue(name, kNameFormat, kChannelElement, channel + 1, kPresetElement, index) &&
           document_->SetValue(std::to_string(slot), kSlotFormat, kChannelElement, channel + 1, kPresetElement, index);
}

bool CXMLPrepositionReader::SaveIfAutomatic() {
    return !autoSave_ || (document_ && document_->Save());
}

bool CXMLPrepositionReader::SaveEntry(uint32_t channel, uint32_t index, uint32_t slot, const std::string& name) {
    norvane::CSpinLockGuard guard(lock_);
    std::lock_guard<std::mutex> fileGuard(FileWriteMutex());
    if (autoSave_) {
        Refresh();
    }
    return WriteEntry(channel, index, slot, name) && SaveIfAutomatic();
}

// Auto-save is off while the channel's element is removed and rewritten, so the file is saved
// once, after all entries; the earlier setting is restored just before that save.
bool CXMLPrepositionReader::SaveAll(uint32_t channel, const std::vector<Entry>& entries) {
    norvane::CSpinLockGuard guard(lock_);
    std::lock_guard<std::mutex> fileGuard(FileWriteMutex());
    if (!document_) {
        return false;
    }
    const bool automatic = autoSave_;
    if (automatic) {
        Refresh();
    }
    autoSave_ = false;
    if (document_->NodeExists(kChannelFormat, kChannelElement, channel + 1)) {
        document_->RemoveNode(kChannelFormat, kChannelElement, channel + 1);
    }
    bool written = true;
    // Stops at the first failed write, and then nothing is saved.
    for (uint32_t index = 0; index < entries.size() && written; ++index) {
        written = WriteEntry(channel, index, entries[index].slot, entries[index].name);
    }
    autoSave_ = automatic;
    return written && SaveIfAutomatic();
}

// Only indexes below slotLimit are read, and later entries move up over skipped ones: with limit
// 4, indexes 0 and 2 both holding slot 1 and index 3 holding slot 2, the result is slot 1 then
// slot 2.
std::vector<CXMLPrepositionReader::Entry> CXMLPrepositionReader::Load(uint32_t channel, uint32_t slotLimit) {
    norvane::CSpinLockGuard guard(lock_);
    std::vector<Entry> entries;
    if (!document_) {
        return entries;
    }
    {
        std::lock_guard<std::mutex> fileGuard(FileWriteMutex());
        Refresh();
    }
    std::vector<bool> used(slotLimit, false);
    for (uint32_t index = 0; index < slotLimit; ++index) {
        std::string name;
        std::string slotText;
        if (!document_->GetValue(name, kNameFormat, kChannelElement, channel + 1, kPresetElement, index) ||
            name.empty() ||
            !document_->GetValue(slotText, kSlotFormat, kChannelElement, channel + 1, kPresetElement, index)) {
            continue;
        }
        uint32_t slot = 0;
        // A slot named twice would make two names move the camera to one
        // position, and removing one would drop both from the device.
        if (!ParseSlot(slotText, slotLimit, slot) || used[slot]) {
            continue;
        }
        used[slot] = true;
        entries.push_back(Entry{slot, std::move(name)});
    }
    return entries;
}

std::string CXMLPrepositionReader::FilePath() const {
    norvane::CSpinLockGuard guard(lock_);
    return document_ ? document_->GetFilePath() : std::string();
}
