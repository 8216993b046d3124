// The yardstick for the playback benchmark: four bare libmpv players, without the program,
// in four 700x400 X windows (the size of the four screens of bench_player's 1400x800
// window), vo "gpu" with software OpenGL, playing the same kind of 720p stream from a local
// file. Prints the process's CPU use over 30 s and the dropped frames.
//   bench_bare_mpv [file.ts]     (without a file, one is made with ffmpeg)
#include <X11/Xlib.h>
#include <mpv/client.h>

#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static double cpu_seconds(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char** argv)
{
    char made[] = "/tmp/bench_bare_mpv_XXXXXX";
    char file[600];
    if (argc > 1 && strncmp(argv[1], "--", 2) != 0) {
        snprintf(file, sizeof file, "%s", argv[1]);
    } else {
        if (!mkdtemp(made))
            return 1;
        snprintf(file, sizeof file, "%s/v720.ts", made);
        char command[1200];
        snprintf(command, sizeof command,
                 "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=60 "
                 "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 -c:v libx264 -preset ultrafast "
                 "-pix_fmt yuv420p -g 25 -bf 0 -c:a aac -b:a 96k -ac 2 '%s'", file);
        if (system(command) != 0)
            return 1;
    }
    setlocale(LC_NUMERIC, "C");
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    mpv_handle* players[4];
    for (int i = 0; i < 4; ++i) {
        const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), (i % 2) * 700, (i / 2) * 400, 700,
                                             400, 0, 0, 0);
        XMapWindow(display, w);
        XSync(display, False);
        players[i] = mpv_create();
        char wid[32];
        snprintf(wid, sizeof wid, "%lu", (unsigned long)w);
        mpv_set_option_string(players[i], "wid", wid);
        mpv_set_option_string(players[i], "vo", "gpu");
        mpv_set_option_string(players[i], "gpu-sw", "yes");
        mpv_set_option_string(players[i], "hwdec", "auto");
        mpv_set_option_string(players[i], "audio-fallback-to-null", "yes");
        mpv_set_option_string(players[i], "ao", "pipewire,pulse,alsa");
        mpv_set_option_string(players[i], "loop-file", "inf");
        mpv_initialize(players[i]);
        const char* command[] = {"loadfile", file, NULL};
        mpv_command(players[i], command);
    }
    sleep(10);  // past the start
    const double before = cpu_seconds();
    sleep(30);
    const double used = cpu_seconds() - before;
    int64_t drops = 0;
    for (int i = 0; i < 4; ++i) {
        int64_t n = 0;
        mpv_get_property(players[i], "frame-drop-count", MPV_FORMAT_INT64, &n);
        drops += n;
        mpv_terminate_destroy(players[i]);
    }
    printf("bare libmpv, four 720p players: %.1f %% of one core, %lld frames dropped in 40 s\n", used / 30.0 * 100.0,
           (long long)drops);
    XCloseDisplay(display);
    if (made[strlen(made) - 1] != 'X') {
        unlink(file);
        rmdir(made);
    }
    return 0;
}
