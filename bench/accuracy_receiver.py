# Reference upload, receiving end: accepts one HTTP upload and times its bytes from the first
# read to the last. bench/accuracy.sh runs it in the simulator's namespace:
#   python3 bench/accuracy_receiver.py HOST PORT
# Prints "ready" once it listens, then one JSON line: {"bytes": ..., "kbits_per_sec": ...}.
import json, socket, sys, time

host, port = sys.argv[1], int(sys.argv[2])
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind((host, port))
srv.listen(1)
srv.settimeout(300)
print("ready", flush=True)
conn, _ = srv.accept()
conn.settimeout(300)
head = b""
need = None
total = after_first = 0
first = last = None
while True:
    data = conn.recv(262144)
    if not data:
        break
    now = time.perf_counter()
    total += len(data)
    if first is None:
        first = now
    else:
        after_first += len(data)
        last = now
    if need is None:
        head += data
        end = head.find(b"\r\n\r\n")
        if end >= 0:
            length = 0
            for line in head[:end].split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            need = end + 4 + length
            head = b""
    if need is not None and total >= need:
        break
conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK")
conn.close()
speed = after_first * 8 / (last - first) / 1000 if last and last > first else 0
print(json.dumps({"bytes": total, "kbits_per_sec": speed}), flush=True)
