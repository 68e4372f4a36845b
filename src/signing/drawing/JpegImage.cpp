#include "signing/drawing/JpegImage.h"

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

#include "base/JpegScans.h"
#include "signing/drawing/DrawingLog.h"

namespace PDF {

namespace {

// An error manager that returns to decodeJpeg instead of ending the process.
struct ReturningErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void leave(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    drawingLog("JPEG error: %s", text);
    std::longjmp(reinterpret_cast<ReturningErrors*>(info->err)->back, 1);
}

void quiet(j_common_ptr, int) {}

// Called by libjpeg as it reads: past the scan bound, the picture is refused like a broken one.
void countScans(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > JpegScans::most) {
        drawingLog("JPEG error: more than %d scans", JpegScans::most);
        std::longjmp(reinterpret_cast<ReturningErrors*>(info->err)->back, 1);
    }
}

// Kept out of decodeJpeg so no object with a destructor lives in the frame longjmp returns to.
bool decodeInto(jpeg_decompress_struct& info, ReturningErrors& errors, jpeg_progress_mgr& progress,
                const unsigned char* data, std::size_t size, QImage& image)
{
    if (setjmp(errors.back) != 0)
        return false;
    jpeg_create_decompress(&info);
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK)
        return false;
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > unsigned(longestJpegSide) ||
        info.image_height > unsigned(longestJpegSide) ||
        static_cast<long long>(info.image_width) * info.image_height > mostJpegPixels) {
        drawingLog("JPEG error: %u x %u pixels exceed the largest picture", info.image_width, info.image_height);
        return false;
    }
    jpeg_start_decompress(&info);
    // Grey and CMYK pictures are not drawn.
    if (info.output_components != 3)
        return false;
    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    if (image.isNull())
        return false;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(int(info.output_scanline));
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&info);
    return true;
}

}  // namespace

QImage decodeJpeg(const unsigned char* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    if (JpegScans::isJpeg(bytes, size) && JpegScans::count(bytes, size) > JpegScans::most) {
        drawingLog("JPEG error: more than %d scans", JpegScans::most);
        return QImage();
    }
    jpeg_decompress_struct info{};
    jpeg_progress_mgr progress{};
    progress.progress_monitor = countScans;
    ReturningErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leave;
    errors.manager.emit_message = quiet;
    QImage image;
    const bool decoded = decodeInto(info, errors, progress, data, size, image);
    jpeg_destroy_decompress(&info);
    return decoded ? image : QImage();
}

}  // namespace PDF
