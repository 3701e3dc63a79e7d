#pragma once

// CXMLParser: the driver's reader of XML replies and XML files (the memory
// card summary, the edge storage replies, stored documents), queried with
// XPath. One document at a time; every operation holds the parser's lock.
// Every failure is a false or empty result and nothing is logged, because
// callers log with their own context (device, request, reply body).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/xml_document.h"

namespace norvane {

class CXMLParser {
public:
    CXMLParser();
    virtual ~CXMLParser();
    CXMLParser(const CXMLParser&) = delete;
    CXMLParser& operator=(const CXMLParser&) = delete;

    // False for an empty path, a missing file, a parser already holding a
    // document, or a file that is too large, too deeply nested or malformed.
    bool LoadFile(const std::string& path);
    // `namespaces` is empty or a list such as "xmlns:a='urn:x'".
    bool LoadXml(const std::string& xml, const std::string& namespaces = {});
    void Unload();

    std::string GetNodeText(const std::string& xpath) const;
    // Texts of every match, in ascending order rather than document order.
    std::vector<std::string> GetNodeTexts(const std::string& xpath) const;
    bool NodeExists(const std::string& xpath) const;

    bool IsLoaded() const;
    std::string GetPath() const;

private:
    bool LoadLocked(const std::function<bool(platform::XmlDocument&)>& load);

    mutable std::mutex lock_;
    std::unique_ptr<platform::XmlDocument> document_;
    bool loaded_ = false;
    std::string path_;
};

}  // namespace norvane
