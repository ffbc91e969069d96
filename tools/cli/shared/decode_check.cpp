/*
 * Runs a movie's video frames through the decoder without drawing them and reports in plain words
 * which ones fail. check_decoding() reads the records from the file in chunk order and hands them
 * to one StandInDecoder; the result sorts a frame into dropped, cut short or good, and
 * frame_list() turns the numbers into text. A single decoder serves the whole movie because inter
 * frames build on the pictures before them.
 */
#include "decode_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cli_common.h"
#include "inspect.h"
#include "kinobex_decoder.h"

namespace kbcli {
namespace {

// The frame call's results (decoders/README.md: kFrameDecoded, ...).
constexpr StreamerWord kDecoded = 0, kCutShort = 3;

bool read_at(int fd, int64_t offset, uint8_t* out, size_t n) {
    while (n > 0) {
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped; end
        // of file before n bytes is a failure. The offset is explicit, so the descriptor's own
        // position plays no part.
        const ssize_t got = ::pread(fd, out, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got, offset += got, n -= size_t(got);
    }
    return true;
}

// The decoder as Streamer_InitVideo and Streamer_MapVideo start it for a
// picture of the movie's size, writing no surface.
class StandInDecoder {
public:
    StandInDecoder(int32_t width, int32_t height) : channel_{} {
        const StreamerWord bytes = SC_BufferRequired(width, height, 0, 0);
        // The trailing () zeroes the buffer, and one byte is the least allocated, even where the
        // decoder asks for none.
        work_.reset(new uint8_t[size_t(bytes > 0 ? bytes : 1)]());
        channel_.decoder_param_1 = width;
        channel_.decoder_param_2 = height;
        channel_.work_buffer = work_.get();
        SC_Start(width, height, 0, 0, 0, 0, 0, 0, 0, work_.get(), 0, 0, 0, &channel_, 0, 0, 0);
    }
    // `record`: the frame record whole, its 8-byte head first (the decoder
    // reads the record's size in the word before the data).
    StreamerWord frame(const uint8_t* record) {
        return SC_Frame(record + 8, 0, tables_, work_.get(), nullptr, 0, 0, 0);
    }

private:
    VideoChannel channel_;
    std::unique_ptr<uint8_t[]> work_;
    void* tables_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace

std::string frame_list(const std::vector<int64_t>& frames) {
    std::vector<std::string> runs;
    // Each pass takes one run of consecutive numbers, so the list must be ascending: 3, 4, 5, 9
    // gives "frames 3-5 and 9".
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        runs.push_back(j == i ? std::to_string(frames[i])
                              : format("%lld-%lld", (long long)frames[i], (long long)frames[j]));
        i = j + 1;
    }
    std::string out = frames.size() == 1 ? "frame " : "frames ";
    for (size_t i = 0; i < runs.size(); ++i) out += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
    return out;
}

DecodeCheck check_decoding(const MovieInfo& info) {
    DecodeCheck check;
    if (info.x_size < 1 || info.y_size < 1 || info.x_size > kMaxPictureSide || info.y_size > kMaxPictureSide) {
        check.not_checked = "no picture size the decoders take";
        return check;
    }
    // O_NONBLOCK keeps the open from waiting for a writer where the path is a FIFO.
    const int fd = ::open(info.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        check.not_checked = with_errno("cannot open");
        return check;
    }
    StandInDecoder decoder(info.x_size, info.y_size);
    std::vector<int64_t> dropped, cut;
    std::vector<uint8_t> record;
    for (size_t c = 0; c < info.chunks.size(); ++c) {
        const ChunkInfo& chunk = info.chunks[c];
        for (size_t i = 0; i < chunk.frames.size(); ++i) {
            const FrameInfo& f = chunk.frames[i];
            // The library gives the decoder only records whose flags ask for it.
            if (i < chunk.decoded.size() && !chunk.decoded[i]) continue;
            record.resize(size_t(f.size));
            // A record that cannot be read in full ends this chunk alone: it is not counted, and
            // the next chunk is still tried.
            if (!read_at(fd, f.offset, record.data(), record.size())) break;
            // Chunks and records count from 0: with 10 frames per chunk, record 4 of chunk 3 is
            // frame 34.
            const int64_t frame = int64_t(c) * info.frames_per_chunk + int64_t(i);
            ++check.frames;
            const StreamerWord r = decoder.frame(record.data());
            // A result other than kDecoded and kCutShort counts as dropped, so an unknown one is
            // reported, not passed over.
            if (r == kCutShort)
                cut.push_back(frame);
            else if (r != kDecoded)
                dropped.push_back(frame);
        }
    }
    ::close(fd);
    check.checked = true;
    check.dropped_frames = int64_t(dropped.size());
    check.cut_frames = int64_t(cut.size());
    if (!dropped.empty())
        check.problems.push_back(
            format("%s cannot be decoded: the decoder drops %s (a damaged frame, another picture "
                   "size, or an inter frame without its key frame), and the last picture "
                   "decoded before %s is shown in %s place",
                   frame_list(dropped).c_str(), dropped.size() == 1 ? "it" : "them",
                   dropped.size() == 1 ? "it" : "them", dropped.size() == 1 ? "its" : "their"));
    if (!cut.empty())
        check.problems.push_back(format("%s decode%s only in part: the coded data %s short or damaged",
                                        frame_list(cut).c_str(), cut.size() == 1 ? "s" : "",
                                        cut.size() == 1 ? "is cut" : "are cut"));
    return check;
}

}  // namespace kbcli
