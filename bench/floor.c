/* The floor of a whole pramo-eds run as a process of its own: the run's 22 request/reply round
 * trips on one connection, then its file written into Output/floor.eds in one write, as the run
 * writes it, and no more. scripts/bench.sh times it beside pramo-eds against the same simulator.
 *   floor HOST PORT REFERENCE
 * REFERENCE is a file a run wrote. At the end the file and then its folder are flushed to the
 * disk, as a run flushes them before it reports success. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what) {
  perror(what);
  return 1;
}

/* Reads one reply: up to a CR LF outside quotes, where the device's reply ends; it sends no
 * more before the next request. Returns 0, or -1 on a lost connection. */
static int readReply(int socket) {
  char chunk[512], previous = 0;
  int quoted = 0;
  for (;;) {
    const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
    if (got <= 0) return -1;
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '"') quoted = !quoted;
      if (!quoted && previous == '\r' && chunk[i] == '\n') return 0;
      previous = chunk[i];
    }
  }
}

int main(int argc, char** argv) {
  static const int names[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 22, 23, 24, 25, 26, 27,
                              11, 12, 13, 14, 15, 16};
  if (argc != 4) {
    fprintf(stderr, "usage: floor HOST PORT REFERENCE\n");
    return 2;
  }
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(argv[2]));
  if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) return fail("address");
  const int device = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(device, (struct sockaddr*)&address, sizeof address) != 0) return fail("connect");
  char request[64];
  for (unsigned sequence = 1; sequence <= 22; ++sequence) {
    const int index = sequence == 1 ? 0x4C00 : 0x44F1;
    const int subindex = sequence == 1 ? 40 : names[sequence - 2];
    const int length = snprintf(request, sizeof request, "[%u] r 0x%04X %d vs\r\n", sequence,
                                index, subindex);
    if (send(device, request, (size_t)length, 0) != length) return fail("send");
    if (readReply(device) != 0) return fail("reply");
  }
  close(device);

  FILE* reference = fopen(argv[3], "rb");
  if (!reference) return fail(argv[3]);
  static char text[1 << 20];
  const size_t size = fread(text, 1, sizeof text, reference);
  fclose(reference);
  mkdir("Output", 0777);
  remove("Output/floor.eds");
  FILE* out = fopen("Output/floor.eds", "wb");
  if (!out) return fail("Output/floor.eds");
  if (fwrite(text, 1, size, out) != size) return fail("Output/floor.eds");
  /* To the disk, the file and then its folder, as a run puts its file in place. */
  if (fflush(out) != 0 || fsync(fileno(out)) != 0) return fail("Output/floor.eds");
  if (fclose(out) != 0) return fail("Output/floor.eds");
  const int folder = open("Output", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || fsync(folder) != 0) return fail("Output");
  close(folder);
  return 0;
}
