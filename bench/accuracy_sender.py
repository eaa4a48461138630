# Reference upload, sending end; bench/accuracy.sh runs it in the client's namespace:
#   python3 bench/accuracy_sender.py HOST PORT SIZE
# Sends one HTTP POST of SIZE random bytes. The send buffer is kept small: the
# data in flight then fits the shaper's queue, so the queue never refuses a
# packet and the transfer measures the link rather than TCP's reaction to drops.
import os, socket, sys

host, port, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sock = socket.socket()
sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 32768)
sock.settimeout(300)
sock.connect((host, port))
sock.sendall(f"POST /upload HTTP/1.0\r\nHost: {host}:{port}\r\nContent-Type: application/octet-stream\r\n"
             f"Content-Length: {size}\r\n\r\n".encode())
chunk = os.urandom(65536)
left = size
while left:
    n = min(left, len(chunk))
    sock.sendall(chunk[:n])
    left -= n
reply = b""
while data := sock.recv(4096):
    reply += data
if not reply.startswith(b"HTTP/1.0 200"):
    sys.exit(f"unexpected reply: {reply[:80]!r}")
