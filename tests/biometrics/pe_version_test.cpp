// The version resource of Windows executable images, read from DLLs that the mingw-w64 cross
// tools make: with a VERSIONINFO, with other resources only, with none, and cut short or
// changed so that a resource directory points back at itself.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstring>

#include "TestEnv.h"
#include "biometrics/fss/version_resource.h"

using namespace florentis;

namespace {

const QString fixtures = QString(ZENTREL_SOURCE_DIR) + "/tests/fixtures/pe";

// A stripped DLL of module.c with the resources of rc (none when empty); its path.
QString makeDll(const QString& name, const QString& rc)
{
    const QString dir = TestEnv::root() + "/pe";
    QDir().mkpath(dir);
    QStringList inputs = {fixtures + "/module.c"};
    if (!rc.isEmpty()) {
        const QString object = dir + "/" + name + ".o";
        QByteArray err;
        EXPECT_EQ(TestEnv::run("x86_64-w64-mingw32-windres", {fixtures + "/" + rc, "-O", "coff", "-o", object}, nullptr,
                               60000, &err),
                  0)
            << err.toStdString();
        inputs << object;
    }
    const QString dll = dir + "/" + name + ".dll";
    QByteArray err;
    EXPECT_EQ(
        TestEnv::run("x86_64-w64-mingw32-gcc", QStringList{"-shared", "-s", "-o", dll} + inputs, nullptr, 60000, &err),
        0)
        << err.toStdString();
    return dll;
}

int parse(const QByteArray& image, fixed_file_info& info)
{
    return parse_fixed_file_info(reinterpret_cast<const std::uint8_t*>(image.constData()),
                                 static_cast<std::size_t>(image.size()), info);
}

std::uint32_t u32At(const QByteArray& bytes, int offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.constData() + offset, 4);
    return value;
}

// The file offset of the resource section's raw data (its section header is named ".rsrc").
int resourceSection(const QByteArray& image)
{
    const int header = image.indexOf(QByteArray(".rsrc\0\0\0", 8));
    return header < 0 ? -1 : static_cast<int>(u32At(image, header + 20));
}

}  // namespace

TEST(PeVersionResource, ReadsTheVersionsTheResourceCompilerWrote)
{
    const QString dll = makeDll("version", "version.rc");
    fixed_file_info info;
    ASSERT_EQ(read_fixed_file_info(dll.toStdString(), info), version_ok);
    EXPECT_EQ(info.signature, 0xFEEF04BDu);
    EXPECT_EQ(info.file_version_ms, 0x00010002u);
    EXPECT_EQ(info.file_version_ls, 0x00030004u);
    std::uint64_t version = 0;
    EXPECT_EQ(file_version(dll.toStdString(), version), version_ok);
    EXPECT_EQ(version, 0x0001000200030004ull);
    EXPECT_EQ(product_version(dll.toStdString(), version), version_ok);
    EXPECT_EQ(version, 0x0005000600070008ull);

    QByteArray out;
    ASSERT_EQ(TestEnv::run(ZENTREL_BINARY_DIR "/tools/padtool", {"pe-version", dll}, &out), 0);
    EXPECT_EQ(out.toStdString(), "FileVersion 1.2.3.4\nProductVersion 5.6.7.8\n");
}

TEST(PeVersionResource, FilesWithoutAReadableVersionGiveOne)
{
    const QString withVersion = makeDll("version", "version.rc");
    const QByteArray image = TestEnv::readFile(withVersion);
    const int resources = resourceSection(image);
    ASSERT_GT(resources, 0);

    // The root directory's first entry (RT_VERSION) made to point at the root itself.
    QByteArray looping = image;
    const std::uint32_t toRoot = 0x80000000u;
    std::memcpy(looping.data() + resources + 16 + 4, &toRoot, 4);

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"no resources", TestEnv::readFile(makeDll("plain", QString()))},
        {"resources but no version", TestEnv::readFile(makeDll("rcdata", "resource-only.rc"))},
        {"cut before the resource section", image.left(resources)},
        {"cut inside the resource section", image.left(resources + 40)},
        {"only the DOS header", image.left(64)},
        {"a directory that points back at itself", looping},
        {"not an image", QByteArray("MZ just text")},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        fixed_file_info info;
        info.file_version_ms = 7;
        EXPECT_EQ(parse(c.bytes, info), version_unavailable) << c.what;
        EXPECT_EQ(info.file_version_ms, 0u) << c.what << ": the record is zeroed";
    }

    // Every shorter cut either reads the same versions (when all the needed bytes are still
    // there) or reads none.
    for (int length = 0; length < image.size(); length += 61) {
        fixed_file_info info;
        const int result = parse(image.left(length), info);
        if (result == version_ok)
            EXPECT_EQ(info.file_version_ls, 0x00030004u) << length;
        else
            EXPECT_EQ(result, version_unavailable) << length;
    }

    std::uint64_t version = 1;
    EXPECT_EQ(file_version(TestEnv::root().toStdString() + "/missing.dll", version), version_unavailable);
    EXPECT_EQ(version, 0u);
}

TEST(PeVersionResource, LoadedModulesAreReadFromTheirFiles)
{
    // This test program is an ELF file: it has no version resource.
    std::uint64_t version = 1;
    EXPECT_EQ(module_file_version(reinterpret_cast<const void*>(&parse), version), version_unavailable);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(module_product_version(nullptr, version), version_unavailable);
}
