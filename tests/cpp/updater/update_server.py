"""The update server of the updater's tests: HTTPS on 127.0.0.1, files from
a folder, with a certificate of a throwaway CA made here.

usage: update_server.py start WORLD   make WORLD, serve from the background,
                                      return once the server listens
       update_server.py stop WORLD    stop that server and remove WORLD

`start` makes WORLD afresh and leaves in it:
  ca.pem          the CA that signed the server's certificate
  other-ca.pem    a second CA that signed nothing
  server.pem, server.key
  www/            the folder served
  port            the port, written once the server listens
  server-pid      the server's process
The tests of one run share that server: each case publishes under a folder
of its own in www/. The server ends by itself once WORLD is gone or belongs
to another server, or when nothing asked it anything for ten minutes, so a
run that was cut off leaves nothing running for long; stopping it is
removing WORLD.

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
import shutil
import ssl
import subprocess
import sys
import threading
import time

IDLE_LIMIT_S = 600


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.last_request = time.monotonic()
        path = self.path.split('?', 1)[0]
        length = True
        if path.startswith('/slow/'):
            time.sleep(2)
            path = path[len('/slow'):]
        if path.startswith('/status/'):
            self.send_response(int(path[len('/status/'):].split('/', 1)[0]))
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


def make_pki(world):
    def path(name):
        return os.path.join(world, name)

    def openssl(*args):
        return subprocess.Popen(['openssl', *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def wait(*processes):
        if any(p.wait() != 0 for p in processes):
            sys.exit('openssl failed')

    with open(path('server.ext'), 'w') as f:
        f.write('subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n')
    ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
    # The three keys side by side, then the CA signs the server's request.
    wait(openssl('req', '-x509', *ec, '-days', '2', '-subj', '/CN=zelk-test-ca',
                 '-keyout', path('ca.key'), '-out', path('ca.pem')),
         openssl('req', '-x509', *ec, '-days', '2', '-subj', '/CN=zelk-other-ca',
                 '-keyout', path('other-ca.key'), '-out', path('other-ca.pem')),
         openssl('req', *ec, '-subj', '/CN=127.0.0.1', '-keyout', path('server.key'), '-out', path('server.csr')))
    wait(openssl('x509', '-req', '-in', path('server.csr'), '-CA', path('ca.pem'), '-CAkey', path('ca.key'),
                 '-CAcreateserial', '-days', '2', '-extfile', path('server.ext'), '-out', path('server.pem')))


def serve(world, ready_fd):
    """Serves WORLD/www until stopped; writes the port to `ready_fd`."""
    server = Server(('127.0.0.1', 0), Handler)
    server.root = os.path.realpath(os.path.join(world, 'www'))
    server.last_request = time.monotonic()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(world, 'server.pem'), os.path.join(world, 'server.key'))
    server.socket = context.wrap_socket(server.socket, server_side=True)

    pid_file = os.path.join(world, 'server-pid')
    with open(pid_file, 'w') as f:
        f.write(f'{os.getpid()}\n')

    def still_ours():
        try:
            with open(pid_file) as f:
                return f.read().strip() == str(os.getpid())
        except OSError:
            return False

    def watch():
        while still_ours() and time.monotonic() - server.last_request < IDLE_LIMIT_S:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watch, daemon=True).start()
    port = str(server.server_address[1])
    with open(os.path.join(world, 'port.tmp'), 'w') as f:
        f.write(port + '\n')
    os.replace(os.path.join(world, 'port.tmp'), os.path.join(world, 'port'))
    os.write(ready_fd, (port + '\n').encode())
    os.close(ready_fd)
    server.serve_forever()


def stop(world):
    shutil.rmtree(world, ignore_errors=True)


def start(world):
    stop(world)
    os.makedirs(os.path.join(world, 'www'))
    make_pki(world)
    read_fd, write_fd = os.pipe()
    if os.fork() == 0:
        # The server: a session of its own, no terminal, nothing inherited
        # that would keep the caller waiting.
        os.close(read_fd)
        os.setsid()
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        try:
            serve(world, write_fd)
        finally:
            os._exit(0)
    os.close(write_fd)
    with os.fdopen(read_fd) as ready:
        port = ready.readline().strip()
    if not port:
        stop(world)
        sys.exit('the update server did not start')


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('start', 'stop'):
        sys.exit(__doc__)
    world = os.path.abspath(sys.argv[2])
    (start if sys.argv[1] == 'start' else stop)(world)


if __name__ == '__main__':
    main()
