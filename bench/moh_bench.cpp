// Hold-music conversion against ffmpeg on the same file in the same run:
// a 5-minute 44.1 kHz stereo MP3 is made with ffmpeg, then converted by
// `ffmpeg -i in.mp3 -ar 16000 -ac 1 out.wav` and by solvani-moh-convert, each
// a few times as a whole process. Prints the median wall times and the peak
// memories, and their ratios. A measurement for people, not a test: it
// passes or fails nothing.
//
//   solvani-moh-bench [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds = 0.0;
    double peak_mb = 0.0;
    int status = -1;
};

// Runs the program to its end; its wall time and peak resident memory.
Run run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run result;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

struct Summary {
    double median = 0.0;
    double peak_mb = 0.0;
    bool ok = true;
};

Summary measure(const std::vector<std::string>& args, int runs) {
    std::vector<double> times;
    Summary s;
    for (int i = 0; i < runs; ++i) {
        const Run r = run(args);
        if (r.status != 0) s.ok = false;
        times.push_back(r.seconds);
        s.peak_mb = std::max(s.peak_mb, r.peak_mb);
    }
    std::sort(times.begin(), times.end());
    s.median = times[times.size() / 2];
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char templ[] = "/tmp/solvani-moh-bench-XXXXXX";
    if (::mkdtemp(templ) == nullptr) return 2;
    const std::filesystem::path dir = templ;
    const std::string input = (dir / "in.mp3").string();

    std::puts("making a 5-minute 44.1 kHz stereo MP3 with ffmpeg...");
    const Run made = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3100*t)|0.3*sin(2*PI*660*t):s=44100:d=300",
                          "-c:a", "libmp3lame", "-b:a", "192k", input});
    if (made.status != 0) {
        std::fputs("ffmpeg could not make the input file\n", stderr);
        std::filesystem::remove_all(dir);
        return 2;
    }

    const Summary ffmpeg = measure({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input, "-ar", "16000", "-ac", "1",
                                    (dir / "ffmpeg.wav").string()},
                                   runs);
    const Summary ours = measure({SOLVANI_MOH_CONVERT, input, (dir / "moh.wav").string()}, runs);
    std::filesystem::remove_all(dir);

    std::printf("runs per side:        %d (median wall time of whole processes)\n", runs);
    std::printf("ffmpeg -ar 16000:     %.3f s, peak memory %.1f MiB%s\n", ffmpeg.median, ffmpeg.peak_mb,
                ffmpeg.ok ? "" : " (FAILED)");
    std::printf("solvani-moh-convert:  %.3f s, peak memory %.1f MiB%s\n", ours.median, ours.peak_mb,
                ours.ok ? "" : " (FAILED)");
    std::printf("time ratio:           %.2f (goal: at most 1.30)\n", ours.median / ffmpeg.median);
    std::printf("memory ratio:         %.2f (goal: at most 1.30)\n", ours.peak_mb / ffmpeg.peak_mb);
    return ffmpeg.ok && ours.ok ? 0 : 1;
}
