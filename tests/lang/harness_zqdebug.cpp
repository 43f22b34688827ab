/*
 * Runs the zqdebug program through the shell, again and again while it exits with 1, so a test may
 * call it before the listener is up.
 */
#include "harness_zqdebug.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace zqlang {

int attachZqdebug(Console& c, int port)
{
    const std::string tool = std::string(ZQ_BIN_DIR) + "/zqdebug";
    const std::string dir = c.dir().string();
    int status = 1;
    // At most 100 attempts; another status, or -1 for an abnormal end, stops the loop.
    for (int attempt = 0; attempt < 100 && status == 1; ++attempt) {
        const std::string command = "cd '" + dir + "' && timeout 60 '" + tool + "' 127.0.0.1 " +
                                    std::to_string(port) + " < typed.txt > out.txt 2> err.txt";
        const int raw = std::system(command.c_str());
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        if (status == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
}

} // namespace zqlang
