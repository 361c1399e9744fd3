// Fuzz target for the terminal key decoder: any byte stream gives only whole keys, every call
// returns at once, nothing is read past the bytes fed, and the same stream decodes to the same
// key codes whether it arrives at once, byte by byte or split anywhere in two.
// Input: the bytes the terminal sends.
#include "FuzzSupport.h"

#include "platform/plat_key_decoder.h"

#include <algorithm>
#include <vector>

namespace {

// The longest stream that one run decodes.
const size_t kLongestStream = 128;

// Second codes after a 0: F1 to F10 plain, with Shift, Ctrl and Alt; the cursor and editing keys
// with Alt; 3 for the NUL key (Ctrl+Space, Ctrl+@).
bool IsSecondCodeOfZero(int code)
{
    static const int kAltEditing[] = {0x97, 0x98, 0x99, 0x9B, 0x9D, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3};
    return code == 3 || (code >= 0x3B && code <= 0x44) || (code >= 0x54 && code <= 0x71) ||
           std::find(std::begin(kAltEditing), std::end(kAltEditing), code) != std::end(kAltEditing);
}

// Second codes after 0xE0: the cursor and editing keys plain and with Ctrl, F11 and F12 plain,
// with Shift, Ctrl and Alt.
bool IsSecondCodeOfE0(int code)
{
    static const int kEditing[] = {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53,
                                   0x73, 0x74, 0x75, 0x76, 0x77, 0x84, 0x8D, 0x91, 0x92, 0x93};
    return (code >= 0x85 && code <= 0x8C) ||
           std::find(std::begin(kEditing), std::end(kEditing), code) != std::end(kEditing);
}

// Takes every queued code and checks that they form whole keys: a 0 is always followed by its
// second code in the same batch, and so is an 0xE0 when the stream holds no 0xE0 byte of its own
// (a typed 0xE0 byte is handed on as a one-code key, as a PC console does).
void TakeBatch(plat::KeyDecoder& decoder, bool streamHasE0, std::vector<int>* codes)
{
    static std::vector<int> batch;
    batch.clear();
    while (decoder.HasKey()) {
        batch.push_back(decoder.NextKey());
        FUZZ_CHECK(batch.size() <= 1u << 20, "the decoder does not run dry");
    }
    FUZZ_CHECK(decoder.NextKey() == -1, "NextKey of an empty queue");
    for (size_t i = 0; i < batch.size(); ++i) {
        int code = batch[i];
        FUZZ_CHECK(code >= 0 && code <= 0xFF, "code %d is not a byte", code);
        if (code == 0 || (code == 0xE0 && !streamHasE0)) {
            FUZZ_CHECK(i + 1 < batch.size(), "a key prefix %#x ends the batch: the reader would wait for its code",
                       code);
            int second = batch[++i];
            FUZZ_CHECK(code == 0 ? IsSecondCodeOfZero(second) : IsSecondCodeOfE0(second),
                       "prefix %#x followed by %#x, not a key's second code", code, second);
        }
    }
    codes->insert(codes->end(), batch.begin(), batch.end());
}

// Feeds one piece in an exact-size heap copy, so that a read past it is reported, and decodes
// what is complete.
bool FeedPiece(plat::KeyDecoder& decoder, const uint8_t* bytes, size_t count)
{
    static unsigned char* const oneByte = new unsigned char[1];
    if (count == 1) {
        oneByte[0] = bytes[0];
        decoder.Feed(oneByte, 1);
        return decoder.Decode();
    }
    std::unique_ptr<unsigned char[]> piece(new unsigned char[count == 0 ? 1 : count]);
    if (count != 0)
        std::memcpy(piece.get(), bytes, count);
    decoder.Feed(piece.get(), count);
    return decoder.Decode();
}

// The end of the stream: an unfinished sequence is given up, after which nothing is pending.
void Finish(plat::KeyDecoder& decoder, bool complete, bool streamHasE0, std::vector<int>* codes)
{
    TakeBatch(decoder, streamHasE0, codes);
    if (complete)
        return;
    decoder.FlushIncomplete();
    FUZZ_CHECK(decoder.Decode(), "Decode after FlushIncomplete still waits for more bytes");
    TakeBatch(decoder, streamHasE0, codes);
}

// The codes of the stream cut into pieces at the given offsets (ascending).
std::vector<int> DecodeInPieces(const uint8_t* data, size_t size, const std::vector<size_t>& cuts, bool streamHasE0)
{
    plat::KeyDecoder decoder;
    std::vector<int> codes;
    size_t start = 0;
    bool complete = true;
    for (size_t cut : cuts) {
        complete = FeedPiece(decoder, data + start, cut - start);
        TakeBatch(decoder, streamHasE0, &codes);
        start = cut;
    }
    complete = FeedPiece(decoder, data + start, size - start);
    Finish(decoder, complete, streamHasE0, &codes);
    return codes;
}

std::string ShowCodes(const std::vector<int>& codes)
{
    std::string text;
    char code[8];
    for (int c : codes) {
        std::snprintf(code, sizeof code, " %02x", c);
        text += code;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The terminal is read 64 bytes at a time; two such reads are plenty for every sequence, and
    // longer inputs would only slow the byte-by-byte and split checks down.
    size = std::min(size, kLongestStream);
    const bool hasE0 = std::memchr(data, 0xE0, size) != nullptr;
    const std::vector<int> whole = DecodeInPieces(data, size, {}, hasE0);
    FUZZ_CHECK(whole.size() <= 2 * size, "%zu codes from %zu bytes", whole.size(), size);

    // Byte by byte, as a slow terminal delivers it.
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < size; ++i)
        everyByte.push_back(i);
    const std::vector<int> slow = DecodeInPieces(data, size, everyByte, hasE0);
    FUZZ_CHECK(slow == whole, "byte by byte:%s\n  at once:%s", ShowCodes(slow).c_str(), ShowCodes(whole).c_str());

    // Two pieces, split in the middle and at a point that the stream's first byte chooses (so
    // that the fuzzer steers it); the byte-by-byte run above covers every other cut at once.
    if (size < 2)
        return 0;
    for (size_t cut : {size / 2, 1 + data[0] % (size - 1)}) {
        const std::vector<int> split = DecodeInPieces(data, size, {cut}, hasE0);
        FUZZ_CHECK(split == whole, "split at %zu:%s\n  at once:%s", cut, ShowCodes(split).c_str(),
                   ShowCodes(whole).c_str());
    }
    return 0;
}
