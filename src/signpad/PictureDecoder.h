#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
namespace Worker {
class MemoryFile;
}
}  // namespace Platform

namespace TORVEX {
namespace SignPad {

class EarlyPicture;
class PictureBudget;

// The one way a picture that came with a request is decoded. Qt's image readers have no bound
// on what they allocate or how long they run, and read the size a container names rather than
// what its decoder then makes (an icon whose directory says 256 × 256 holds a PNG of any size);
// the SVG reader reads the files and pipes its pictures name. So the picture is decoded by a
// program of its own (zentrel-picture, beside this program), kept started for the next picture,
// under an address-space limit and a processor-time limit for each picture ([pictures]
// decoderMemory, decoderSeconds) and the budget of the request (PictureBudget). The picture goes
// to it as a file in memory, which it overwrites with its answer. Up to one decoder for each
// processor core is kept; a decoder that a limit stopped, or that holds more memory after a
// picture than it gave back, is replaced. What comes back is bounded again here before it is
// used, and its pixels live in a mapping of their own, given back to the system when the last
// copy of the picture goes.
class PictureDecoder {
public:
    // Largest picture decoded, per side and in pixels (an 8K screen's 7680 × 4320 fits).
    static constexpr int longest_side = 16384;
    static constexpr std::int64_t most_pixels = std::int64_t(1) << 25;
    // Largest encoded picture decoded.
    static constexpr std::int64_t largest_encoded = std::int64_t(256) << 20;

    struct Result {
        QImage picture;       // null when the picture was refused
        std::string refusal;  // why, naming the bound or limit that stopped it; empty when decoded
        // The picture was refused for a bound or limit (or the decoder failed), not because its
        // bytes are no picture of the format.
        bool bounded = false;
        // The request's budget was spent (refusal names it): its request ends.
        bool budget_spent = false;
        // The picture's own size, before it was scaled to fit; of a measured picture (Job::measure)
        // the only answer, its picture null.
        QSize size = QSize();
    };

    // One picture of decode_all.
    struct Job {
        QByteArray encoded;
        std::string format;
        // The same picture, decoded while its request's body arrived: its result is taken
        // instead of decoding `encoded` again.
        std::shared_ptr<EarlyPicture> early = nullptr;
        // Where it is shown: a picture larger than this in both directions is scaled down in the
        // decoder, keeping its proportions, until one side fits (it still covers a window of that
        // size). Empty: as it is.
        QSize fit = QSize();
        // Only its size is asked (from its header where the format tells it there).
        bool measure = false;
    };

    // Decodes `encoded` as a picture of `format` (a file suffix such as "png" or "JPG", any
    // case), or of the format its content tells when `format` is empty. A JPEG with more than
    // JpegScans::most scans, a picture larger than the bounds above and an SVG picture that
    // names anything outside itself (a file, a URL; data: URIs are its own) are refused without
    // being decoded. The result's picture is Format_RGB32 or Format_ARGB32_Premultiplied.
    // The picture is decoded under the budget in scope on this thread (PictureBudget::Scope),
    // or, outside a request, under the limits of one picture alone.
    static Result decode(const QByteArray& encoded, const std::string& format);
    // Where a request's pictures for the pad are shown: the largest of the monitors (a pen display
    // is one) and of a pad's own screen (pad_screen_width × pad_screen_height), side by side, so that a picture scaled
    // to cover it covers every window it is shown in.
    static QSize shown_within();
    static constexpr int pad_screen_width = 800;
    static constexpr int pad_screen_height = 480;

    // The size a picture of source_width × source_height is scaled to so that it covers `fit`
    // (Job::fit): the same size when it is not larger than fit in both directions. (Inline: the
    // decoding program uses it too.)
    static QSize fitted(const QSize& source, const QSize& fit)
    {
        if (!fit.isValid() || fit.isEmpty() || source.width() <= fit.width() || source.height() <= fit.height())
            return source;
        // The larger of the two ratios: the smaller side comes to its bound, the other stays past it.
        const double ratio = std::max(double(fit.width()) / source.width(), double(fit.height()) / source.height());
        // Rounded up, but not for the last bits of a division that comes out whole.
        constexpr double wholeWithin = 1e-9;
        const auto side = [ratio](int length) {
            return std::min(length, std::max(1, int(std::ceil(length * ratio - wholeWithin))));
        };
        return QSize(side(source.width()), side(source.height()));
    }

    // The pictures of jobs, side by side up to the number of decoders kept, under the budget in
    // scope (or the limits of each picture alone): results in the order of the jobs.
    static std::vector<Result> decode_all(const std::vector<Job>& jobs);
    // The same under budget, whatever is in scope on this thread (for work a request hands to
    // threads of its own); null: the limits of each picture alone.
    static std::vector<Result> decode_all(const std::vector<Job>& jobs, PictureBudget* budget);

    // A PNG picture whose bytes are still being written to a memory file as they arrive
    // (EarlyPicture): the decoder reads them as they come.
    class Arrival {
    public:
        virtual ~Arrival() = default;
        virtual Platform::Worker::MemoryFile& file() = 0;
        // Waits until the file holds `wanted` bytes, or all it will hold (complete then set);
        // returns how many it holds.
        virtual std::int64_t wait_for(std::int64_t wanted, bool& complete) = 0;
    };
    // Decodes a PNG picture while its bytes arrive, under budget; the time spent waiting for them
    // is not the picture's. `again` is set when the decoder did not answer for a reason of its
    // own (ended by someone else, stopped at its share of the budget while others were decoded):
    // the picture is then to be decoded again once all its bytes are in.
    static Result decode_arriving(Arrival& arrival, PictureBudget& budget, bool& again);
    // A decoder held for a picture whose bytes still arrive waits for them, as long as its
    // client takes to send them: such pictures hold at most half of the decoders kept at once, so
    // that bodies that arrive slowly never hold those the requests being served need. False when
    // that many are held (the picture is then decoded once its request is read).
    static bool take_arriving_slot();
    static void give_arriving_slot();

    // Starts, on a thread of their own, the decoders a request's pictures commonly take side by
    // side, so that the first request does not wait for them. Those stay started (one replaced
    // after its picture is started again once it is answered); more that a request started side
    // by side are stopped once it is done with them.
    static void prestart();
    // Keeps the decoders started, however many pictures decoded side by side started, while at
    // least one hold lasts: for pictures decoded batch after batch (a document's pages), which
    // would otherwise stop and start again the decoders beyond those kept after every batch. The
    // last release stops those beyond them that are idle. Counted: every hold is released once.
    static void hold_decoders();
    static void release_decoders();
    // The decoders running at most: one for each processor core.
    static int most_decoders();
    // The process ids of the decoders that run now (for tests that stop one).
    static std::vector<int> running_decoders();

    // The decoding program: zentrel-picture in this program's folder, or the one set here (for
    // programs that do not lie beside it, such as tests).
    static std::string program();
    static void set_program(const std::string& path);

    // A request to the decoding program, on the channel of a kept-started program; the encoded
    // picture comes with it as a file, which the program overwrites with its reply.
    struct RequestHead {
        char magic[8];
        std::int64_t processor_microseconds;  // the program ends itself past them
        char format[24];                      // NUL-terminated; empty: told by the content
        std::int64_t arriving;                // 1: the picture's bytes still arrive (ArrivalQuestion)
        std::int32_t fit_width;               // Job::fit; 0: as it is
        std::int32_t fit_height;
        std::int32_t measure;  // 1: only its size (Reason::measured)
        std::int32_t unused;
    };
    static constexpr char request_magic[8] = {'Z', 'P', 'I', 'C', 'Q', '0', '5', '\n'};
    // Of a picture whose bytes still arrive, the program asks for `wanted` bytes in all; the
    // service replies once they are in, or once all are.
    struct ArrivalQuestion {
        char magic[8];
        std::int64_t wanted;
        std::int64_t unused;  // keeps the question apart from an answer by its size
    };
    static constexpr char arrival_magic[8] = {'Z', 'P', 'I', 'C', 'M', '0', '1', '\n'};
    struct ArrivalReply {
        std::int64_t available;
        std::int64_t complete;  // 1 once all bytes are in
    };
    // Of a picture to be decoded (not only measured), the program asks, before it allocates its
    // pixels, for the memory decoding it needs (from the size its header names). The service
    // answers once the pictures of the request decoded beside it leave that much of the request's
    // memory (PictureBudget::reserve_memory), holding the program to it (Worker's boundGrowth),
    // or at once that it may not: the program then refuses the picture (over_request_memory).
    struct MemoryQuestion {
        char magic[8];
        std::int64_t bytes;
        std::int64_t unused;  // a question's size, as ArrivalQuestion's
    };
    static constexpr char memory_magic[8] = {'Z', 'P', 'I', 'C', 'R', '0', '1', '\n'};
    struct MemoryReply {
        std::int64_t granted;  // 1: decode it
        std::int64_t unused;
    };
    // What the program answers on the channel once the reply is in the file.
    struct AnswerTail {
        std::int64_t processor_microseconds;  // used for this picture
        std::int64_t resident_bytes;          // held after it, what it took given back
    };

    // The reply in the file: this head, then for a refusal `detail_length` bytes of UTF-8 text
    // from detail_offset that the reason refers to; for a decoded picture its pixels, `height`
    // rows of `bytes_per_line` bytes in QImage format `format`, from `pixels_offset` to the end of
    // the file. That offset is a multiple of the page size past the encoded picture, so that the
    // program can decode into the file where it lies and the service use the pixels where they
    // lie, neither of them copying them.
    enum class Reason : std::int32_t {
        decoded = 0,
        not_a_picture = 1,        // the bytes are no picture of the format
        too_large = 2,            // detail: "W x H", the size named or decoded
        too_many_scans = 3,       // a JPEG picture
        outside_reference = 4,    // detail: what an SVG picture names outside itself
        out_of_memory = 5,        // the decoder ran out of its address space
        unknown_format = 6,       // detail: the format asked for
        too_long = 7,             // more than largest_encoded bytes
        measured = 8,             // width and height are its size; no pixels
        over_request_memory = 9,  // detail: the bytes decoding it needs
    };
    struct ReplyHead {
        char magic[8];
        std::int32_t reason;
        std::int32_t width;
        std::int32_t height;
        std::int32_t bytes_per_line;
        std::int32_t format;
        std::int32_t detail_length;
        std::int64_t pixels_offset;
        std::int32_t source_width;  // the picture's own size, before it was scaled to fit
        std::int32_t source_height;
    };
    static constexpr char reply_magic[8] = {'Z', 'P', 'I', 'C', 'T', '0', '4', '\n'};
    static constexpr std::int64_t detail_offset = 64;
    static_assert(sizeof(ReplyHead) <= detail_offset, "the reply head fits before its detail");

    // Whether a picture of width × height lies within the bounds above.
    static constexpr bool within_bounds(std::int64_t width, std::int64_t height)
    {
        return width > 0 && height > 0 && width <= longest_side && height <= longest_side &&
               width * height <= most_pixels;
    }
    // The refusal text of a reason with its detail (the program's limits named where they
    // apply).
    static std::string describe(Reason reason, const std::string& detail, const std::string& format);
};

}  // namespace SignPad
}  // namespace TORVEX
