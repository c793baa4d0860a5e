/* The floor of a router's start on a large table: a program that reads the
 * whole symbol file, listens on the socket, and answers the first request
 * with its own bytes. What serve does beyond this is the cost of its
 * symbols.
 *   read_and_listen SOCKET FILE
 * Exits 0 once it has answered one request. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static int read_whole(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return -1;
    }
    char *text = malloc((size_t)st.st_size + 1);
    size_t have = 0;
    ssize_t n = 0;
    while (text != NULL && (n = read(fd, text + have, (size_t)st.st_size + 1 - have)) > 0) {
        have += (size_t)n;
    }
    close(fd);
    /* Touched, as a reader of it would: the sum is never zero for a table. */
    unsigned sum = 0;
    for (size_t i = 0; i < have; ++i) {
        sum += (unsigned char)text[i];
    }
    free(text);
    return n < 0 || sum == 0 ? -1 : 0;
}

int main(int argc, char **argv) {
    if (argc != 3 || read_whole(argv[2]) != 0) {
        return 1;
    }
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (strlen(argv[1]) >= sizeof addr.sun_path) {
        return 1;
    }
    strcpy(addr.sun_path, argv[1]);
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0 || bind(listening, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        listen(listening, 16) != 0) {
        return 1;
    }
    const int client = accept(listening, NULL, NULL);
    char request[4096];
    const ssize_t n = client < 0 ? -1 : read(client, request, sizeof request);
    if (n <= 0 || write(client, request, (size_t)n) != n) {
        return 1;
    }
    close(client);
    unlink(argv[1]);
    return 0;
}
