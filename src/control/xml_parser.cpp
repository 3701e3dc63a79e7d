/*
 * Holds at most one parsed XML document behind lock_ and answers XPath queries on it. Both loaders
 * refuse while a document is held and go through LoadLocked, which builds a fresh
 * whitespace-trimming document and installs it only when the load succeeded. Unload, also run by
 * the destructor, clears the document so another load can follow. Queries on an unloaded parser
 * return empty or false.
 */
#include "control/xml_parser.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>

namespace norvane {

CXMLParser::CXMLParser() = default;

CXMLParser::~CXMLParser() {
    Unload();
}

// Expects lock_ held. A false load or an exception leaves no document, since callers only get here
// when none is loaded.
bool CXMLParser::LoadLocked(const std::function<bool(platform::XmlDocument&)>& load) {
    try {
        auto document = std::make_unique<platform::XmlDocument>(platform::XmlDocument::Whitespace::Trim);
        if (!load(*document)) {
            return false;
        }
        document_ = std::move(document);
        loaded_ = true;
        return true;
    } catch (const std::exception&) {
        document_.reset();
        loaded_ = false;
        return false;
    }
}

bool CXMLParser::LoadFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (path.empty() || loaded_) {
        return false;
    }
    std::error_code error;
    // The error_code overload does not throw; missing paths and directories are refused before any
    // parsing.
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    if (!LoadLocked([&](platform::XmlDocument& document) { return document.LoadFile(path); })) {
        return false;
    }
    // Recorded only on success; LoadXml leaves it empty.
    path_ = path;
    return true;
}

bool CXMLParser::LoadXml(const std::string& xml, const std::string& namespaces) {
    std::lock_guard<std::mutex> guard(lock_);
    if (loaded_) {
        return false;
    }
    return LoadLocked([&](platform::XmlDocument& document) {
        if (!document.LoadText(xml)) {
            return false;
        }
        // A namespace list that cannot be set fails the whole load, even though the text itself
        // parsed.
        return namespaces.empty() || document.SetSelectionNamespaces(namespaces);
    });
}

void CXMLParser::Unload() {
    std::lock_guard<std::mutex> guard(lock_);
    document_.reset();
    loaded_ = false;
    path_.clear();
}

std::string CXMLParser::GetNodeText(const std::string& xpath) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text;
    if (loaded_) {
        // SelectText's result is not checked; text starts empty.
        document_->SelectText(xpath, text);
    }
    return text;
}

std::vector<std::string> CXMLParser::GetNodeTexts(const std::string& xpath) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> texts;
    if (loaded_) {
        texts = document_->SelectTexts(xpath);
        std::sort(texts.begin(), texts.end());
    }
    return texts;
}

bool CXMLParser::NodeExists(const std::string& xpath) const {
    std::lock_guard<std::mutex> guard(lock_);
    return loaded_ && document_->Exists(xpath);
}

bool CXMLParser::IsLoaded() const {
    std::lock_guard<std::mutex> guard(lock_);
    return loaded_;
}

std::string CXMLParser::GetPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return path_;
}

}  // namespace norvane
