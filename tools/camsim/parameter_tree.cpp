/*
 * Stores parameters in a vector kept in insertion order, plus a map from name to vector position.
 * Every method except the empty-pattern exit of Match runs under the one mutex, so each call sees
 * the vector and the map in step. Add replaces in place and keeps the position, while Remove
 * erases and rebuilds the whole map because later positions shift. Lookups and All return copies,
 * so callers hold nothing inside the tree once the lock is released, and Match walks the vector so
 * results keep listing order.
 */
#include "camsim/parameter_tree.h"

namespace camsim {
namespace {

// Compares only the first prefix.size() characters; an empty prefix matches any text.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Replacing an existing name keeps its place in the listing order; only a new name is appended
// with the next position.
void ParameterTree::Add(const std::string& name, const std::string& value, const std::string& allowed, bool writable) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(name);
    if (found != index_.end()) {
        entries_[found->second] = Parameter{name, value, allowed, writable};
        return;
    }
    index_.emplace(name, entries_.size());
    entries_.push_back(Parameter{name, value, allowed, writable});
}

void ParameterTree::Remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(name);
    if (found == index_.end())
        return;
    // Every later entry shifts down by one, so the map is rebuilt from scratch instead of patched.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(found->second));
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i)
        index_.emplace(entries_[i].name, i);
}

std::optional<std::string> ParameterTree::Get(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = index_.find(name);
    if (found == index_.end())
        return std::nullopt;
    return entries_[found->second].value;
}

bool ParameterTree::Set(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(name);
    if (found == index_.end())
        return false;
    entries_[found->second].value = value;
    return true;
}

bool ParameterTree::Has(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return index_.count(name) != 0;
}

std::optional<Parameter> ParameterTree::Find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = index_.find(name);
    if (found == index_.end())
        return std::nullopt;
    return entries_[found->second];
}

// An empty pattern matches nothing.
std::vector<Parameter> ParameterTree::Match(const std::string& pattern, bool plainNeedsAsterisk) const {
    std::vector<Parameter> result;
    if (pattern.empty())
        return result;
    const std::size_t star = pattern.find('*');
    std::lock_guard lock(mutex_);
    if (star == std::string::npos) {
        // An exact parameter name returns just that parameter, even when entries below it also
        // exist.
        auto exact = index_.find(pattern);
        if (exact != index_.end()) {
            result.push_back(entries_[exact->second]);
            return result;
        }
        // With plainNeedsAsterisk, "A.B" that is not a parameter matches nothing, while a
        // top-level "A" still lists everything below it.
        if (plainNeedsAsterisk && pattern.find('.') != std::string::npos)
            return result;
        // The trailing dot keeps "Video" from matching "VideoCodec.x".
        const std::string prefix = pattern + ".";
        for (const Parameter& parameter : entries_) {
            if (StartsWith(parameter.name, prefix))
                result.push_back(parameter);
        }
        return result;
    }
    // A star is only meaningful as the last character of the last component.
    if (star != pattern.size() - 1)
        return result;
    const std::size_t dot = pattern.rfind('.');
    // "*" alone has no dot and ".*" has its dot first; neither has a parent, so both match
    // nothing.
    if (dot == std::string::npos || dot == 0)
        return result;
    const std::string parent = pattern.substr(0, dot + 1);                   // "A.B."
    const std::string childStart = pattern.substr(dot + 1, star - dot - 1);  // "X" or ""
    // For "A.B.X*", "A.B.Xa.c" matches and "A.B.Y" does not; with "A.B.*" childStart is empty, so
    // everything below A.B matches.
    for (const Parameter& parameter : entries_) {
        if (!StartsWith(parameter.name, parent))
            continue;
        const std::string rest = parameter.name.substr(parent.size());
        if (StartsWith(rest, childStart))
            result.push_back(parameter);
    }
    return result;
}

// Returns a copy of every entry, in listing order.
std::vector<Parameter> ParameterTree::All() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void ParameterTree::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    index_.clear();
}

}  // namespace camsim
