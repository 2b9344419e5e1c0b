// Preloaded into serialline_open by tst_serialsettings: records every line setting the
// program asks of a terminal, before the driver has a say (a pseudo terminal always keeps
// 8 data bits without parity, whatever it is asked).
//
// Each tcsetattr() call appends "speed=<baud constant> cflag=<octal>" to the file named by
// POLVANE_TERMIOS_LOG, then goes on to the real tcsetattr(). With POLVANE_TERMIOS_IGNORE
// set, the request is only recorded and reported done, as a driver that ignores what it
// cannot do would.
#include <dlfcn.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>

extern "C" int tcsetattr(int fd, int action, const struct termios *tios)
{
    using Real = int (*)(int, int, const struct termios *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
    const char *path = std::getenv("POLVANE_TERMIOS_LOG");
    if (path && tios) {
        if (FILE *file = std::fopen(path, "a")) {
            std::fprintf(file, "speed=%u cflag=%o\n", static_cast<unsigned>(cfgetospeed(tios)),
                         static_cast<unsigned>(tios->c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)));
            std::fclose(file);
        }
    }
    if (std::getenv("POLVANE_TERMIOS_IGNORE"))
        return 0;
    return real ? real(fd, action, tios) : -1;
}
