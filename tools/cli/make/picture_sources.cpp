/*
 * Turns the frames option into a list of picture files, and feeds pictures from stills or a video
 * to a PictureScaler one movie frame at a time. still_files picks how the option is read:
 * directory, numbered pattern, glob or single file. StillSource then decodes one listed file per
 * call through read_still, while VideoSource fits the video's own picture times to the movie's
 * frame slots. In both sources, next returns false at the end, and the scaler holds the picture to
 * use after true.
 */
#include "picture_sources.h"

#include <dirent.h>
#include <glob.h>

#include <map>
#include <memory>
#include <optional>

#include "movie/movie_format.h"
#include "shared/cli_common.h"

namespace kbcli {
namespace {

// Stills that --size scales are read up to this size a side, made smaller as they are decoded.
constexpr int kMaxScaledSide = 16384;

// Stills other than PNG go through FFmpeg; PNG keeps libpng's exact reading.
bool is_ffmpeg_still(const std::string& path) {
    // This list decides both which reader read_still takes and, with .png, which files a directory
    // scan picks up.
    return has_extension(path, {".jpg", ".jpeg", ".jpe", ".bmp", ".tif", ".tiff", ".webp", ".ppm", ".pgm", ".tga"});
}

}  // namespace

Image read_still(const std::string& path, bool scaled) {
    // Only pictures that will be scaled may exceed kMaxPictureSide, up to 16384 a side; both
    // readers get kMaxPictureSide as the target to shrink to.
    const int limit = scaled ? kMaxScaledSide : kMaxPictureSide;
    if (is_ffmpeg_still(path)) return read_picture(path, limit, kMaxPictureSide);
    bool video = false;
    if (!is_png_file(path)) {
        try {
            video = has_video_stream(path);
        } catch (const Failure&) {
            // No file FFmpeg reads either: libpng says what is wrong with it.
        }
    }
    if (video)
        throw Failure(path, "a video file, not a picture: give it before the output as the input (kinobex make " +
                                printable(path) + " OUT)");
    return read_png(path, limit, kMaxPictureSide);
}

namespace {

// ---- Picture sources -------------------------------------------------------

// A file name with each run of digits as '*': frame0001.png and frame0002.png
// share "frame*.png", a sheet such as contact.png stands apart.
std::string name_shape(const std::string& name) {
    // Only the first digit of a run adds a '*', so frame9.png and frame10.png share one shape
    // despite their different lengths.
    std::string shape;
    for (size_t i = 0; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            shape += name[i];
        else if (i == 0 || !std::isdigit(static_cast<unsigned char>(name[i - 1])))
            shape += '*';
    }
    return shape;
}

// A directory of numbered frames may hold a picture of another kind (the
// contact sheet `play` writes next to its frames): it is taken, but said.
void warn_about_odd_names(const std::string& dir, const std::vector<std::string>& files) {
    std::map<std::string, int64_t> shapes;
    for (const std::string& f : files) ++shapes[name_shape(base_name(f))];
    const auto common = std::max_element(shapes.begin(), shapes.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    const int64_t odd = int64_t(files.size()) - common->second;
    // Warns only when a clear majority shape exists. With 10 frames and 1 contact sheet, odd is 1
    // and the sheet is named; with 3 against 3 neither group counts as odd, so nothing is said.
    if (odd == 0 || common->second < 2 || odd >= common->second) return;
    for (const std::string& f : files) {
        if (name_shape(base_name(f)) == common->first) continue;
        warn(odd > 1 ? f + format(" and %lld more", (long long)(odd - 1)) : f,
             format(
                 "taken as %s, but not named like the other %lld pictures (%s); give --frames '%s/%s' to leave %s out",
                 odd > 1 ? "frames" : "a frame", (long long)common->second, common->first.c_str(), dir.c_str(),
                 common->first.c_str(), odd > 1 ? "them" : "it"));
        // One warning covers all the odd files: it names the first and counts the others.
        return;
    }
}

std::vector<std::string> stills_in_directory(const std::string& dir) {
    std::vector<std::string> out;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
    if (!d) throw Failure(dir, with_errno("cannot open directory"));
    while (dirent* e = ::readdir(d.get())) {
        const std::string n = e->d_name;
        if (has_extension(n, {".png"}) || is_ffmpeg_still(n)) out.push_back(dir + "/" + n);
    }
    // readdir promises no order. This sorts by characters, not by number, so f10.png comes before
    // f2.png unless the numbers are padded with zeros.
    std::sort(out.begin(), out.end());
    return out;
}

// A printf pattern split at its one integer conversion.
struct FramePattern {
    std::string text;            // "shots/f%04d.png"
    std::string dir;             // "shots/", or "" for the working directory
    std::string prefix, suffix;  // of the file name: "f", ".png"
    std::string name(int64_t n) const { return format(text.c_str(), int(n)); }
};

FramePattern split_pattern(const std::string& pattern) {
    const auto bad = [&] {
        return UsageError(pattern, "a frame pattern needs one %d conversion (e.g. frame%04d.png)");
    };
    const size_t pct = pattern.find('%');
    // Exactly one '%' may appear, so a literal "%%" is refused too. The checks here let name()
    // pass a single int to format.
    if (pct == std::string::npos || pattern.find('%', pct + 1) != std::string::npos) throw bad();
    size_t conv = pct + 1;
    while (conv < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[conv]))) ++conv;
    if (conv >= pattern.size() || (pattern[conv] != 'd' && pattern[conv] != 'i' && pattern[conv] != 'u')) throw bad();
    FramePattern p;
    p.text = pattern;
    const size_t slash = pattern.find_last_of('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    p.dir = pattern.substr(0, name_at);
    // With the '%' in a directory's name, prefix and suffix stay empty, and numbers_on_disk
    // returns before using them.
    if (pct >= name_at) {
        p.prefix = pattern.substr(name_at, pct - name_at);
        p.suffix = pattern.substr(conv + 1);
    }
    return p;
}

// The numbers for which the pattern names a file that is there, in order;
// none where the number is in a directory's name.
std::vector<int64_t> numbers_on_disk(const FramePattern& p) {
    std::vector<int64_t> out;
    if (p.text.find('%') < p.dir.size()) return out;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(p.dir.empty() ? "." : p.dir.c_str()), &::closedir);
    if (!d) return out;
    while (dirent* e = ::readdir(d.get())) {
        const std::string n = e->d_name;
        // The name must be longer than prefix and suffix together, which leaves at least one
        // character for the number and keeps the two from overlapping.
        if (n.size() <= p.prefix.size() + p.suffix.size() || n.compare(0, p.prefix.size(), p.prefix) != 0 ||
            n.compare(n.size() - p.suffix.size(), p.suffix.size(), p.suffix) != 0)
            continue;
        const std::string digits = n.substr(p.prefix.size(), n.size() - p.prefix.size() - p.suffix.size());
        // Nine digits at most keep the number within the int that name() casts to.
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const int64_t number = std::stoll(digits);
        // Formatting the number again drops files the pattern would never open: with f%04d.png,
        // f1.png yields 1, but name(1) is f0001.png.
        if (p.name(number) == p.dir + n) out.push_back(number);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> stills_from_pattern(const std::string& pattern, std::optional<int> first) {
    const FramePattern p = split_pattern(pattern);
    // A given start number wins; otherwise counting begins at 0 if that file exists, else at 1.
    const int64_t start = first ? *first : file_exists(p.name(0)) ? 0 : 1;
    std::vector<std::string> out;
    for (int64_t n = start; file_exists(p.name(n)) && int64_t(out.size()) < kMaxFrames; ++n) out.push_back(p.name(n));
    const std::vector<int64_t> on_disk = numbers_on_disk(p);
    if (out.empty()) {
        std::string hint;
        if (!on_disk.empty()) {
            // Suggests the nearest number at or above the start, or the lowest one on disk when
            // all lie below it.
            const auto later = std::lower_bound(on_disk.begin(), on_disk.end(), start);
            const int64_t n = later != on_disk.end() ? *later : on_disk.front();
            hint = format("; the pictures start at %s: give --start-number %lld", base_name(p.name(n)).c_str(),
                          (long long)n);
        }
        throw Failure(p.name(start), "cannot open (No such file or directory): no frames found" + hint);
    }
    // Numbered pictures after a gap would be left out without a word.
    const int64_t last = start + int64_t(out.size()) - 1;
    // The loop stopped because last + 1 has no file, so the search is for numbers beyond it. With
    // 1, 2, 3, 5, 6 on disk, last is 3 and after points to 5: 4 is reported missing and two later
    // pictures left out. A list that stopped at kMaxFrames gives no warning.
    const auto after = std::upper_bound(on_disk.begin(), on_disk.end(), last + 1);
    if (after != on_disk.end() && int64_t(out.size()) < kMaxFrames)
        warn(pattern, format("%s is missing: the movie ends at %s, and %s from %s on are left out",
                             base_name(p.name(last + 1)).c_str(), base_name(p.name(last)).c_str(),
                             count_of(on_disk.end() - after, "later picture", "later pictures").c_str(),
                             base_name(p.name(*after)).c_str()));
    return out;
}

std::vector<std::string> stills_from_glob(const std::string& pattern) {
    glob_t g{};
    const int rc = ::glob(pattern.c_str(), 0, nullptr, &g);  // sorted by name
    std::vector<std::string> out;
    if (rc == 0)
        for (size_t i = 0; i < g.gl_pathc && int64_t(out.size()) < kMaxFrames; ++i)
            if (!is_directory(g.gl_pathv[i])) out.push_back(g.gl_pathv[i]);
    ::globfree(&g);
    // A failed glob call ends here as well, since it leaves the list empty, and so does a pattern
    // that matches only directories.
    if (out.empty()) throw Failure(pattern, "no frames found (no file matches)");
    return out;
}

}  // namespace

std::vector<std::string> still_files(const MakeOptions& o) {
    // The directory test comes first, so an existing directory whose name holds '%' or '*' is
    // still read as a directory.
    if (is_directory(o.frames)) {
        std::vector<std::string> files = stills_in_directory(o.frames);
        if (files.empty()) throw Failure(o.frames, "no PNG or JPEG files in the directory");
        warn_about_odd_names(o.frames, files);
        return files;
    }
    if (o.frames.find('%') != std::string::npos) return stills_from_pattern(o.frames, o.first_number);
    if (o.frames.find_first_of("*?[") != std::string::npos) return stills_from_glob(o.frames);
    return {o.frames};
}

bool StillSource::next(PictureScaler& scaler) {
    if (at_ >= files_.size()) return false;
    // first_ may hold the first file already decoded, which saves reading it twice. It is emptied
    // below after each picture, freeing its pixels.
    if (at_ == 0 && first_.width > 0)
        scaler.convert(first_);
    else
        scaler.convert(read_still(files_[at_], scaled_));
    // Advances only after the conversion, so a Failure leaves the position unchanged.
    ++at_;
    first_ = Image();
    return true;
}

// Returning true without a conversion repeats the picture the scaler already holds. If the video's
// pictures fall in slots 0, 0 and 2, the first call converts both early ones and keeps the second,
// the next call repeats it, and the third converts the last.
bool VideoSource::next(PictureScaler& scaler) {
    if (limit_ >= 0 && index_ >= limit_) return false;
    if (!started_) {
        started_ = true;
        double t = 0;
        const AVFrame* f = file_.next(&t);
        if (!f) return false;
        // The first picture is shown from the first frame on, whatever its start time. It must be
        // converted before peek(), because a picture from file_ is valid only until the next one
        // is read.
        scaler.convert(f);
        last_start_ = t;
        peek();
    }
    while (peeked_ && slot(peeked_time_) <= index_) {
        scaler.convert(peeked_);
        last_start_ = peeked_time_;
        peek();
    }
    // After the last picture, frames go on repeating it until its period is over. If its end falls
    // in slot 5, index 4 is the last frame given; the minimum of 1 gives even a very short video
    // one frame.
    if (!peeked_ && index_ >= std::max<int64_t>(1, slot(last_start_ + period_))) return false;
    ++index_;
    return true;
}

}  // namespace kbcli
