"""The update server of the updater's tests: HTTPS on 127.0.0.1, files from
a folder. Prints its port, then serves until stopped.

usage: update_server.py ROOT CERT KEY

Paths that start with a word change how the rest is served:
  /slow/REST       answers REST after two seconds
  /nolength/REST   answers REST without a Content-Length
  /status/CODE     answers CODE with an empty body
  /to-http/REST    redirects to http://127.0.0.1:PORT/REST
  /to-https/REST   redirects to https://127.0.0.1:PORT/REST
Bodies are sent in 4 KiB pieces, each flushed, so a download sees many.
"""
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split('?', 1)[0]
        length = True
        if path.startswith('/slow/'):
            time.sleep(2)
            path = path[len('/slow'):]
        if path.startswith('/status/'):
            self.send_response(int(path[len('/status/'):]))
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        for word, scheme in (('/to-http/', 'http'), ('/to-https/', 'https')):
            if path.startswith(word):
                port = self.server.server_address[1]
                self.send_response(302)
                self.send_header('Location', f'{scheme}://127.0.0.1:{port}/{path[len(word):]}')
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
        if path.startswith('/nolength/'):
            length = False
            path = path[len('/nolength'):]
        file = os.path.realpath(os.path.join(self.server.root, path.lstrip('/')))
        if not file.startswith(self.server.root + os.sep) or not os.path.isfile(file):
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        with open(file, 'rb') as f:
            body = f.read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/octet-stream')
        if length:
            self.send_header('Content-Length', str(len(body)))
        else:
            self.send_header('Connection', 'close')
            self.close_connection = True
        self.end_headers()
        for at in range(0, len(body), 4096):
            self.wfile.write(body[at:at + 4096])
            self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that give up early are part of the tests


def main():
    root, cert, key = sys.argv[1:4]
    server = Server(('127.0.0.1', 0), Handler)
    server.root = os.path.realpath(root)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
