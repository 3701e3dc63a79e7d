#pragma once
// Bit-level readers for the two video headers the depacketizers look into: the
// H.264 sequence parameter set and the MPEG-4 visual object layer. Both only
// need the picture size, and both take bytes straight from the network, so
// every read is bounded and a short or hostile header fails instead of
// reading on.

#include <cstddef>
#include <cstdint>

namespace norvane {

// Reads a byte span most significant bit first. Reads past the end give zero
// bits and set the overrun flag, so a caller checks once at the end instead
// of after every field.
class CBitReader {
public:
    // With skipEmulationPrevention the reader drops the 0x03 byte that an
    // H.264 encoder inserts after two zero bytes (the NAL unit payload is then
    // read as its raw byte sequence).
    CBitReader(const std::uint8_t* data, std::size_t size, bool skipEmulationPrevention = false);

    std::uint32_t ReadBits(unsigned count);  // count <= 32
    bool ReadFlag() { return ReadBits(1) != 0; }
    void SkipBits(std::size_t count);
    // Exp-Golomb codes, ue(v) and se(v). A code longer than 32 bits is
    // treated as an overrun: no field the readers need is that large.
    std::uint32_t ReadUnsignedExpGolomb();
    std::int32_t ReadSignedExpGolomb();

    bool Overrun() const { return overrun_; }

private:
    bool LoadByte();

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    std::uint8_t current_ = 0;
    unsigned bitsLeftInCurrent_ = 0;
    unsigned zeroRun_ = 0;
    bool skipEmulationPrevention_;
    bool overrun_ = false;
};

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The displayed picture size of an H.264 sequence parameter set NAL unit
// (header byte included, emulation-prevention bytes allowed). False when the
// unit is not an SPS, ends before the size fields, or gives an empty or
// implausible size.
bool ReadH264PictureSize(const std::uint8_t* nalUnit, std::size_t size, PictureSize& pictureSize);

// Stateless reader of MPEG-4 visual headers.
class CMP4Parser {
public:
    // Reads video_object_layer_width and _height from the first video object
    // layer header found before the first VOP in the bytes. Both must be
    // non-zero and at most 32000.
    static bool ReadPictureSize(const std::uint8_t* data, std::size_t size, PictureSize& pictureSize);

    // Offset of the first 00 00 01 <code> at or after 'from', or size when
    // there is none.
    static std::size_t FindStartCode(const std::uint8_t* data, std::size_t size, std::size_t from, std::uint8_t code);
};

}  // namespace norvane
