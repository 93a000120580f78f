"""Serves the web page's static site on 127.0.0.1 and prints its address.
  web-serve.py SITE [PORT]   (PORT 0 or none: the first free one from 8080)"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    # The wasm must come as application/wasm for the browser to stream it.
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

    def log_message(self, *args):
        pass


def main():
    site = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    handler = functools.partial(Handler, directory=site)
    for candidate in ([port] if port else list(range(8080, 8100))) + [0]:
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", candidate), handler)
            break
        except OSError:
            continue
    print("The demo is at http://127.0.0.1:%d/ (Ctrl+C stops the server)" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
