/* The floor of a whole pramo-eds run as a process of its own: the same work at the least cost.
 * It asks the device's EtherNet/IP side who it is (the ListIdentity request sent first, its
 * reply read after the round trips), makes the run's 22 request/reply round trips on one
 * connection, then writes the run's file once under a temporary name, flushes it to the disk,
 * moves the file of before aside as the run keeps it, renames the new one into place and
 * flushes the folder. scripts/bench.sh times it beside pramo-eds against the same simulator.
 *   floor HOST PORT ENIP_PORT REFERENCE
 * REFERENCE is a file a run wrote; the floor's file is Output/floor.eds, the one of before
 * Output/floor.eds.previous. */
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

/* Reads one encapsulation message: its 24-byte header, whose bytes 2 and 3 give the length of
 * what follows. Returns 0, or -1 on a lost connection. */
static int readMessage(int socket) {
  unsigned char message[600];
  size_t had = 0, whole = 24;
  while (had < whole) {
    const ssize_t got = recv(socket, message + had, sizeof message - had, 0);
    if (got <= 0) return -1;
    had += (size_t)got;
    if (had >= 4) whole = 24 + (size_t)(message[2] | message[3] << 8);
    if (whole > sizeof message) return -1;
  }
  return 0;
}

static int connectTo(const char* host, const char* port) {
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)atoi(port));
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) return -1;
  const int socket_ = socket(AF_INET, SOCK_STREAM, 0);
  if (socket_ < 0 || connect(socket_, (struct sockaddr*)&address, sizeof address) != 0) return -1;
  return socket_;
}

int main(int argc, char** argv) {
  static const int names[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 22, 23, 24, 25, 26, 27,
                              11, 12, 13, 14, 15, 16};
  /* ListIdentity: command 0x63, no data, session, status, context and options all zero. */
  static const unsigned char listIdentity[24] = {0x63};
  if (argc != 5) {
    fprintf(stderr, "usage: floor HOST PORT ENIP_PORT REFERENCE\n");
    return 2;
  }
  const int identity = connectTo(argv[1], argv[3]);
  if (identity < 0) return fail("connect to the EtherNet/IP port");
  if (send(identity, listIdentity, sizeof listIdentity, 0) != sizeof listIdentity)
    return fail("send ListIdentity");
  const int device = connectTo(argv[1], argv[2]);
  if (device < 0) return fail("connect");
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
  if (readMessage(identity) != 0) return fail("ListIdentity reply");
  close(identity);

  static char text[1 << 20];
  const int reference = open(argv[4], O_RDONLY);
  if (reference < 0) return fail(argv[4]);
  const ssize_t size = read(reference, text, sizeof text);
  close(reference);
  if (size < 0) return fail(argv[4]);
  mkdir("Output", 0777);
  const char* const part = "Output/floor.eds.0000000000000000.part";
  const int out = open(part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return fail(part);
  if (write(out, text, (size_t)size) != size || fsync(out) != 0 || close(out) != 0)
    return fail(part);
  rename("Output/floor.eds", "Output/floor.eds.previous");
  if (rename(part, "Output/floor.eds") != 0) return fail("Output/floor.eds");
  /* To the disk, the new name with its folder, as a run puts its file in place. */
  const int folder = open("Output", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || fsync(folder) != 0) return fail("Output");
  close(folder);
  return 0;
}
