// Converts one audio file to hold music exactly as the program does, for
// trying files by hand:  solvani-moh-convert INPUT OUTPUT.wav
// Prints "secs S truncated true|false" on success, the program's error text
// otherwise (exit status 1); a usage or write failure exits with 2.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "telephony/moh_convert.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: solvani-moh-convert INPUT OUTPUT.wav\n", stderr);
        return 2;
    }
    auto converted = solvani::convert_moh(std::filesystem::path(argv[1]));
    if (!converted) {
        std::printf("%s\n", solvani::moh_error_fmt(converted.error()).c_str());
        return 1;
    }
    // A plain write, as any converter writes its output.
    std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary | std::ios::trunc);
    out.write(converted->wav.data(), static_cast<std::streamsize>(converted->wav.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 2;
    }
    std::printf("secs %g truncated %s\n", static_cast<double>(converted->secs), converted->truncated ? "true" : "false");
    return 0;
}
