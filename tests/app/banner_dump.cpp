// The banner cases and the banner as the program makes it, for a test outside the build's own
// language: the Windows lane holds the Windows build's pixels against the Linux build's.
//   banner_dump list                 each case: name, ratio, refusal (tab-separated)
//   banner_dump write NAME FILE      the case's file
//   banner_dump show FILE RATIO OUT  the banner of FILE at RATIO as a PAM (RGB_ALPHA) in OUT;
//                                    when refused, its one line on the error output, status 1
#include <QCoreApplication>
#include <QImage>
#include <cstdio>
#include <string>

#include "app/banner.h"
#include "tests/app/banner_cases.h"

namespace {

using namespace quillmarsh::app;

bool writeAll(const std::string& path, const QByteArray& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()),
                                     file) == static_cast<std::size_t>(bytes.size());
    return std::fclose(file) == 0 && written;
}

QByteArray pam(const QImage& banner) {
    const QImage rgba = banner.convertToFormat(QImage::Format_RGBA8888);
    QByteArray out = "P7\nWIDTH " + QByteArray::number(rgba.width()) + "\nHEIGHT " +
                     QByteArray::number(rgba.height()) +
                     "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int y = 0; y < rgba.height(); ++y) {
        out.append(reinterpret_cast<const char*>(rgba.constScanLine(y)),
                   qsizetype{rgba.width()} * 4);
    }
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: banner_dump list | write NAME FILE | show FILE RATIO OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);  // where Qt looks for its image readers
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "list" && argc == 2) {
        for (const cases::BannerCase& c : cases::bannerCases()) {
            std::printf("%s\t%g\t%s\n", c.name, c.ratio, c.refusal == nullptr ? "" : c.refusal);
        }
        return 0;
    }
    if (command == "write" && argc == 4) {
        return writeAll(argv[3], cases::bannerCase(argv[2]).bytes()) ? 0 : 1;
    }
    if (command == "show" && argc == 5) {
        try {
            const QImage banner = loadBanner(argv[2], QByteArray(argv[3]).toDouble());
            return writeAll(argv[4], pam(banner)) ? 0 : 1;
        } catch (const BannerError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    return usage();
}
