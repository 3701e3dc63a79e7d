/*
 * Names the fault kinds for the command line and keeps the fault rules and the credential fault
 * under one mutex. Take walks the rules in the order they were added and returns a copy of the
 * first whose prefix starts the path, counting down its uses.
 */
#include "camsim/faults.h"

namespace camsim {

const char* FaultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Status:
            return "status";
        case FaultKind::Delay:
            return "delay";
        case FaultKind::Stall:
            return "stall";
        case FaultKind::Trickle:
            return "trickle";
        case FaultKind::CloseMidBody:
            return "close";
        case FaultKind::Malformed:
            return "malformed";
    }
    // Reached only for a value outside the enumerators.
    return "status";
}

// Tries every kind's name in turn: "close" gives CloseMidBody, while "Close" gives nullopt.
std::optional<FaultKind> ParseFaultKind(const std::string& text) {
    for (FaultKind kind : {FaultKind::Status, FaultKind::Delay, FaultKind::Stall, FaultKind::Trickle,
                           FaultKind::CloseMidBody, FaultKind::Malformed}) {
        if (text == FaultKindName(kind))
            return kind;
    }
    return std::nullopt;
}

void Faults::Add(FaultRule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

void Faults::Clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    credentials_ = CredentialFault::None;
}

std::optional<FaultRule> Faults::Take(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
        // An empty prefix matches every path; a prefix longer than the path never matches.
        if (path.compare(0, rule->pathPrefix.size(), rule->pathPrefix) != 0)
            continue;
        FaultRule taken = *rule;
        // A rule with remaining -1 is never counted down; one with 2 serves two requests and is
        // erased on the second. The copy returned keeps the count from before the decrement.
        if (rule->remaining > 0 && --rule->remaining == 0)
            rules_.erase(rule);
        return taken;
    }
    return std::nullopt;
}

void Faults::SetCredentialFault(CredentialFault fault) {
    std::lock_guard lock(mutex_);
    credentials_ = fault;
}

CredentialFault Faults::GetCredentialFault() const {
    std::lock_guard lock(mutex_);
    return credentials_;
}

}  // namespace camsim
