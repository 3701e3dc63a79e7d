// The device's flat tree of dotted parameters ("VideoCodec.Ch0.St0.h264.maxfps")
// with, per parameter, the allowed-values text that `action=query` reports.
// Thread-safe: the HTTP server, the media side and tests read and change it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace camsim {

struct Parameter {
    std::string name;
    std::string value;
    std::string allowed;  // query text, e.g. "int|rw|1|255" or "enum|rw|hd1080,hd720"; empty = not queryable
    bool writable = true;
};

class ParameterTree {
public:
    // Adds or replaces a parameter; a new one goes to the end of the listing order.
    void Add(const std::string& name, const std::string& value, const std::string& allowed = {}, bool writable = true);
    void Remove(const std::string& name);

    std::optional<std::string> Get(const std::string& name) const;
    // Changes the value of an existing parameter; false when there is none.
    bool Set(const std::string& name, const std::string& value);
    bool Has(const std::string& name) const;
    std::optional<Parameter> Find(const std::string& name) const;

    // Parameters matched by one group pattern, in listing order: "A.B" (the
    // parameter A.B itself or everything below it), "A.B.*" (everything below
    // A.B) and "A.B.X*" (everything below the children of A.B whose name starts
    // with X). When `plainNeedsAsterisk` is set, a plain nested group matches
    // nothing (only a top-level group or an exact parameter does).
    std::vector<Parameter> Match(const std::string& pattern, bool plainNeedsAsterisk = false) const;

    std::vector<Parameter> All() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Parameter> entries_;
    std::map<std::string, std::size_t> index_;
};

}  // namespace camsim
