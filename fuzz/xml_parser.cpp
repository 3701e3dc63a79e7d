// Device XML replies and stored documents: load, then query the way the
// edge storage and detection readers do. Any input must end in a clean
// refusal or a queryable document, never a crash or a deep tree.

#include <cstddef>
#include <cstdint>
#include <string>

#include "control/xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    norvane::CXMLParser parser;
    if (!parser.LoadXml(xml)) {
        return 0;
    }
    parser.GetNodeText("Params/Summary/Number");
    parser.GetNodeText("//RecordingToken");
    parser.GetNodeTexts("//*");
    parser.GetNodeTexts("//@*");
    parser.NodeExists("Params/ERROR");
    parser.GetNodeText("Params/Recording[RecordingToken='1']/BeginTime");
    parser.Unload();
    return 0;
}
