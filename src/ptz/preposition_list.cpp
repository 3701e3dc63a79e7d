/*
 * Keeps one PTZ channel's named presets in two views: namesBySlot_ maps each device slot to its
 * name, and slotsByIndex_ lists the slots in the host's index order, so an index reaches its name
 * through its slot. Adding picks a free slot, has the device store the position there through
 * IPrepositionComm, then writes the name through the storage reader; going to or removing a preset
 * looks the name up first. currentIndex_ is the preset the camera was last sent to or stored at,
 * or -1 for none. SetDeviceCommands must come before SetStorage, since Load keeps only slots below
 * slotLimit_.
 */
#include "ptz/preposition_list.h"

#include <algorithm>
#include <cstdarg>

#include "base/idriver.h"
#include "base/logging.h"
#include "fennocap/ptz.h"

namespace norvane {

using ipcapture::kPTZFailed;
using ipcapture::kPTZInvalidArgument;
using ipcapture::kPTZQueued;

// Empty names are refused because Load skips an index whose stored name is empty.
bool IsValidPrepositionName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxPrepositionNameLength &&
           name.find_first_of("&!<>'\"") == std::string::npos;
}

CPrepositionList::CPrepositionList(uint32_t channel) : channel_(channel) {}

void CPrepositionList::SetDeviceCommands(IPrepositionComm* commands, uint32_t slotLimit) {
    CSpinLockGuard guard(lock_);
    commands_ = commands;
    slotLimit_ = slotLimit;
}

void CPrepositionList::Log(uint32_t level, const char* format, ...) {
    IDebugMessage* logger = commands_ != nullptr ? commands_->Logger() : nullptr;
    if (logger == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatLogText(format, arguments);
    va_end(arguments);
    // Names are host data: they go in as an argument, never as the format.
    logger->Log(level, "%s", text.c_str());
}

// A negative index, meaning no current preset, or a missing reader writes nothing and returns
// false.
bool CPrepositionList::SaveEntry(int32_t index, uint32_t slot, const std::string& name) {
    return index >= 0 && storage_ && storage_->SaveEntry(channel_, static_cast<uint32_t>(index), slot, name);
}

// Rewrites the channel's whole element in index order; after a removal the later indexes have
// shifted down, and single-entry writes would leave the old last index behind in the file.
bool CPrepositionList::SaveAll() {
    CSpinLockGuard guard(lock_);
    if (!storage_) {
        return false;
    }
    std::vector<CXMLPrepositionReader::Entry> entries;
    for (uint32_t slot : slotsByIndex_) {
        entries.push_back({slot, namesBySlot_[slot]});
    }
    return storage_->SaveAll(channel_, entries);
}

// The current preset is forgotten because the file does not record where the camera stands;
// without a reader the list stays empty.
void CPrepositionList::Load() {
    CSpinLockGuard guard(lock_);
    namesBySlot_.clear();
    slotsByIndex_.clear();
    currentIndex_ = -1;
    if (!storage_) {
        return;
    }
    for (auto& entry : storage_->Load(channel_, slotLimit_)) {
        namesBySlot_[entry.slot] = std::move(entry.name);
        slotsByIndex_.push_back(entry.slot);
    }
}

// The lock is let go before Load, which takes it itself; a null reader keeps the list already in
// memory.
void CPrepositionList::SetStorage(const TSmartPtr<CXMLPrepositionReader>& storage) {
    {
        CSpinLockGuard guard(lock_);
        storage_ = storage;
    }
    if (storage) {
        Load();
    }
}

uint32_t CPrepositionList::GetCount() {
    CSpinLockGuard guard(lock_);
    return static_cast<uint32_t>(slotsByIndex_.size());
}

bool CPrepositionList::GetName(uint32_t index, std::string& name) {
    CSpinLockGuard guard(lock_);
    if (index >= slotsByIndex_.size()) {
        return false;
    }
    name = namesBySlot_[slotsByIndex_[index]];
    return true;
}

int32_t CPrepositionList::FindIndex(const std::string& name) {
    for (size_t index = 0; index < slotsByIndex_.size(); ++index) {
        if (namesBySlot_[slotsByIndex_[index]] == name) {
            return static_cast<int32_t>(index);
        }
    }
    return -1;
}

// Going to the preset that is already current sends nothing and reports queued; otherwise the slot
// is sent to the device and becomes current only if the device accepts it.
int32_t CPrepositionList::GotoPreposition(const std::string& name) {
    CSpinLockGuard guard(lock_);
    const int32_t index = FindIndex(name);
    if (index < 0) {
        return kPTZInvalidArgument;
    }
    if (index == currentIndex_ || commands_ == nullptr) {
        return index == currentIndex_ ? kPTZQueued : kPTZFailed;
    }
    if (!commands_->GotoPreset(slotsByIndex_[static_cast<size_t>(index)])) {
        return kPTZFailed;
    }
    currentIndex_ = index;
    return kPTZQueued;
}

int32_t CPrepositionList::AddPreposition(const std::string& name) {
    if (commands_ == nullptr) {
        return kPTZFailed;
    }
    if (!IsValidPrepositionName(name)) {
        Log(kLogError, "%s: A preposition \"%s\" cannot be added - the name is invalid.",
            "norvane::CPrepositionList::AddPreposition", name.c_str());
        return kPTZInvalidArgument;
    }
    CSpinLockGuard guard(lock_);
    // With a current preset the camera has not moved since it reached or stored that preset, so
    // the name renames it instead of storing a new position.
    if (currentIndex_ >= 0) {
        return RenameCurrentPreposition(name);
    }
    if (slotsByIndex_.size() >= slotLimit_) {
        Log(kLogError,
            "%s: A preposition \"%s\" cannot be added. Camera supports saving not more than %u prepositions.",
            "norvane::CPrepositionList::AddPreposition", name.c_str(), slotLimit_);
        return kPTZFailed;
    }
    // Takes the lowest free slot, reusing gaps left by removals: with a limit of 4 and slots 0, 1
    // and 3 in use, slot 2 is stored.
    uint32_t slot = 0;
    while (slot < slotLimit_ && namesBySlot_.count(slot) != 0) {
        ++slot;
    }
    if (slot >= slotLimit_) {
        return kPTZFailed;
    }
    if (!commands_->StorePreset(slot)) {
        return kPTZFailed;
    }
    slotsByIndex_.push_back(slot);
    namesBySlot_[slot] = name;
    currentIndex_ = static_cast<int32_t>(slotsByIndex_.size() - 1);
    // The device holds the position now; a storage failure loses only the name.
    SaveEntry(currentIndex_, slot, name);
    return kPTZQueued;
}

// The file is written first, and the in-memory name changes only once that succeeds; the log line
// runs before the assignment so it can still print the old name.
int32_t CPrepositionList::RenameCurrentPreposition(const std::string& name) {
    CSpinLockGuard guard(lock_);
    if (currentIndex_ < 0) {
        return kPTZFailed;
    }
    if (static_cast<size_t>(currentIndex_) >= slotsByIndex_.size()) {
        return kPTZInvalidArgument;
    }
    const uint32_t slot = slotsByIndex_[static_cast<size_t>(currentIndex_)];
    if (!SaveEntry(currentIndex_, slot, name)) {
        return kPTZFailed;
    }
    Log(kLogInformation, "%s: A preposition with index %d was renamed from \"%s\" to \"%s\".",
        "norvane::CPrepositionList::RenameCurrentPreposition", currentIndex_, namesBySlot_[slot].c_str(), name.c_str());
    namesBySlot_[slot] = name;
    return kPTZQueued;
}

int32_t CPrepositionList::RemovePreposition(const std::string& name) {
    CSpinLockGuard guard(lock_);
    const int32_t index = FindIndex(name);
    if (index < 0) {
        return kPTZInvalidArgument;
    }
    const uint32_t slot = slotsByIndex_[static_cast<size_t>(index)];
    if (commands_ == nullptr || !commands_->RemovePreset(slot)) {
        return kPTZFailed;
    }
    namesBySlot_.erase(slot);
    slotsByIndex_.erase(std::remove(slotsByIndex_.begin(), slotsByIndex_.end(), slot), slotsByIndex_.end());
    // Later presets moved up one index; the current one keeps standing where it was.
    if (currentIndex_ == index) {
        currentIndex_ = -1;
    } else if (currentIndex_ > index) {
        --currentIndex_;
    }
    // The device has already forgotten the slot, so a failed save reports failure while the list
    // in memory stays changed.
    return SaveAll() ? kPTZQueued : kPTZFailed;
}

bool CPrepositionList::GetCurrentName(std::string& name) {
    CSpinLockGuard guard(lock_);
    if (currentIndex_ < 0 || static_cast<size_t>(currentIndex_) >= slotsByIndex_.size()) {
        return false;
    }
    name = namesBySlot_[slotsByIndex_[static_cast<size_t>(currentIndex_)]];
    return true;
}

void CPrepositionList::ResetCurrent() {
    CSpinLockGuard guard(lock_);
    currentIndex_ = -1;
}

int32_t CPrepositionList::CurrentIndex() {
    CSpinLockGuard guard(lock_);
    return currentIndex_;
}

std::vector<uint32_t> CPrepositionList::Slots() {
    CSpinLockGuard guard(lock_);
    return slotsByIndex_;
}

}  // namespace norvane
