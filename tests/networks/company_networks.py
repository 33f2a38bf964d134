#!/usr/bin/env python3
"""Documents between two offices of a company, each behind its own NAT router,
in networks this script builds with Linux network namespaces and removes again.

A "public" namespace holds the reference server (behind nginx for TLS on 443)
and the company's TURN relay (coturn); office A and office B each hold one
client behind a router namespace that translates their addresses. tarnwell-cli
in office A offers a document, tarnwell-cli in office B fetches it.

    company_networks.py --server SERVER --cli CLI --case a|b|c|d|e   one case
    company_networks.py --server SERVER --cli CLI --bench            the figures

Cases:
  a  plain NAT on both sides: the document arrives (directly or relayed)
  b  symmetric NAT on both sides: without a relay the fetch fails with the time
     limit's text; with the relay it arrives through it
  c  office B lets out only TCP 443: the document arrives through turns: on 443
  d  the relay is down: the fetch fails with the time limit's text, messages
     still flow
  e  credentials that expire in seconds, and an offering device in an office
     that lets out only TCP 443, serving twice with a pause between: it asks for
     new credentials and the document arrives through the relay again

Exits 77 (skipped) when this machine cannot make namespaces (not root, no
iproute2, nftables, coturn or nginx). TW_NETWORKS_VERBOSE=1 prints what both
programs wrote to their standard error at each transfer. The addresses come from the documentation
ranges 198.51.100.0/24 and 203.0.113.0/24 and exist only inside the namespaces.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
NO_ANSWER = ("L'appareil qui partage ce document ne répond pas "
             "(hors ligne ou réseau bloquant).")
DOCUMENT_BYTES = 20 * 1024 * 1024
PASSWORD = "motdepasse-solide"
PASSPHRASE = "phrase du profil"

SERVER_IP = "203.0.113.1"
RELAY_IP = "203.0.113.2"
OFFICES = {
    # the public side's address toward the router, the router's outside, the
    # router's inside, the client's, the bits of the office's network
    "a": ("203.0.113.9", "203.0.113.10", "198.51.100.1", "198.51.100.2", "25"),
    "b": ("203.0.113.17", "203.0.113.20", "198.51.100.129", "198.51.100.130", "25"),
}


def log(text):
    print(text, flush=True)


def run(*command, check=True, **kwargs):
    return subprocess.run(command, check=check, capture_output=True, text=True, **kwargs)


def program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def cannot_run_here():
    """Why this machine cannot build the networks, or None."""
    if os.geteuid() != 0:
        return "needs root to make network namespaces"
    for name in ("ip", "nft", "turnserver", "nginx", "openssl"):
        if not program(name):
            return f"{name} is not installed"
    probe = f"twprobe{os.getpid()}"
    made = run("ip", "netns", "add", probe, check=False)
    if made.returncode != 0:
        return "cannot make a network namespace: " + made.stderr.strip()
    try:
        nat = run("ip", "netns", "exec", probe, "nft", "add", "table", "ip", "probe", check=False)
        if nat.returncode != 0:
            return "nftables unusable in a namespace: " + nat.stderr.strip()
    finally:
        run("ip", "netns", "del", probe, check=False)
    return None


class Networks:
    """The namespaces of one run; removed, with what runs in them, on close()."""

    def __init__(self, tag):
        self.tag = tag
        self.made = []
        self.processes = []

    def ns(self, name):
        return f"tw{self.tag}{name}"

    def sh(self, where, *command, check=True):
        return run("ip", "netns", "exec", self.ns(where), *command, check=check)

    def add(self, name):
        run("ip", "netns", "add", self.ns(name))
        self.made.append(self.ns(name))
        self.sh(name, "ip", "link", "set", "lo", "up")

    def link(self, left, left_if, right, right_if):
        run("ip", "link", "add", left_if, "netns", self.ns(left), "type", "veth",
            "peer", "name", right_if, "netns", self.ns(right))
        self.sh(left, "ip", "link", "set", left_if, "up")
        self.sh(right, "ip", "link", "set", right_if, "up")

    def build(self, symmetric, only_tcp_443):
        # The public side routes between the two offices' routers (the Internet)
        # and holds the server's and the relay's addresses itself.
        self.add("pub")
        self.sh("pub", "sysctl", "-qw", "net.ipv4.ip_forward=1")
        for ip in (SERVER_IP, RELAY_IP):
            self.sh("pub", "ip", "addr", "add", f"{ip}/32", "dev", "lo")
        # The rest of the Internet: where packets for addresses nobody here has
        # (an office's private ones) go and vanish, instead of failing at once
        # on the public side, which a relay would take for its own fault.
        self.add("far")
        self.link("pub", "out", "far", "in")
        self.sh("pub", "ip", "addr", "add", "203.0.113.33/30", "dev", "out")
        self.sh("far", "ip", "addr", "add", "203.0.113.34/30", "dev", "in")
        self.sh("pub", "ip", "route", "add", "default", "via", "203.0.113.34")
        for office, (public, outside, inside, client, bits) in OFFICES.items():
            router, host = f"r{office}", f"h{office}"
            self.add(router)
            self.add(host)
            self.link("pub", f"to{office}", router, "wan")
            self.sh("pub", "ip", "addr", "add", f"{public}/29", "dev", f"to{office}")
            self.sh(router, "ip", "addr", "add", f"{outside}/29", "dev", "wan")
            self.sh(router, "ip", "route", "add", "default", "via", public)
            self.link(router, "lan", host, "eth")
            self.sh(router, "ip", "addr", "add", f"{inside}/{bits}", "dev", "lan")
            self.sh(router, "sysctl", "-qw", "net.ipv4.ip_forward=1")
            self.sh(host, "ip", "addr", "add", f"{client}/{bits}", "dev", "eth")
            self.sh(host, "ip", "route", "add", "default", "via", inside)
            mapping = "masquerade fully-random" if symmetric else "masquerade"
            rules = [
                "table ip office {",
                # What comes in unasked is dropped before its connection is
                # written down, as an office router does; a written-down
                # stranger would take the port a device's own outgoing packets
                # are then mapped from.
                "  chain prerouting {",
                "    type filter hook prerouting priority mangle; policy accept;",
                '    iifname "wan" ct state new drop',
                "  }",
                "  chain postrouting {",
                "    type nat hook postrouting priority srcnat; policy accept;",
                f'    oifname "wan" {mapping}',
                "  }",
            ]
            if office in only_tcp_443:
                rules += [
                    "  chain forward {",
                    "    type filter hook forward priority filter; policy accept;",
                    '    iifname "lan" meta l4proto udp drop',
                    '    iifname "lan" tcp dport != 443 drop',
                    "  }",
                ]
            rules.append("}")
            self.nft(router, "\n".join(rules))

    def nft(self, where, ruleset):
        subprocess.run(["ip", "netns", "exec", self.ns(where), "nft", "-f", "-"],
                       input=ruleset, text=True, check=True, capture_output=True)

    def start(self, where, command, env=None, stdout=None):
        process = subprocess.Popen(["ip", "netns", "exec", self.ns(where), *command],
                                   stdout=stdout or subprocess.DEVNULL,
                                   stderr=subprocess.STDOUT, env=env, text=True,
                                   start_new_session=True)
        self.processes.append(process)
        return process

    def stop(self, process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if process in self.processes:
            self.processes.remove(process)

    def close(self):
        for process in list(self.processes):
            self.stop(process)
        for name in reversed(self.made):
            run("ip", "netns", "del", name, check=False)


def wait_for_port(networks, where, ip, port, proto="tcp", deadline_s=15):
    deadline = time.monotonic() + deadline_s
    flag = "-t" if proto == "tcp" else "-u"
    while time.monotonic() < deadline:
        listening = networks.sh(where, "ss", "-Hln", flag, f"sport = :{port}", check=False)
        if ip in listening.stdout or "*:" in listening.stdout:
            return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {ip}:{port} ({proto})")


class Certificates:
    """A certificate authority of this run and one certificate for both public
    addresses, made with openssl."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = os.path.join(folder, "ca.pem")
        self.cert = os.path.join(folder, "public.pem")
        self.key = os.path.join(folder, "public.key")
        ca_key = os.path.join(folder, "ca.key")
        request = os.path.join(folder, "public.csr")
        extensions = os.path.join(folder, "public.ext")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
            "-out", self.ca, "-days", "2", "-subj", "/CN=Autorité de test des réseaux")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out",
            request, "-subj", f"/CN={SERVER_IP}")
        with open(extensions, "w") as out:
            out.write(f"subjectAltName=IP:{SERVER_IP},IP:{RELAY_IP}\n")
        run("openssl", "x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", ca_key,
            "-CAcreateserial", "-out", self.cert, "-days", "2", "-extfile", extensions)
        # The only authority the clients trust, in the form of a system's folder.
        self.trusted = os.path.join(folder, "trusted")
        os.makedirs(self.trusted)
        name = run("openssl", "x509", "-hash", "-noout", "-in", self.ca).stdout.strip()
        shutil.copy(self.ca, os.path.join(self.trusted, name + ".0"))


class Company:
    """The server, its TLS front and the relay in the public namespace, and the
    people's profiles."""

    def __init__(self, networks, programs, folder, certificates):
        self.networks = networks
        self.programs = programs
        self.folder = folder
        self.certificates = certificates
        self.server = None
        self.relay = None
        self.front = None
        self.secret_file = os.path.join(folder, "turn-secret")
        with open(self.secret_file, "w") as out:
            out.write(os.urandom(18).hex() + "\n")
        os.chmod(self.secret_file, 0o600)
        self.data = os.path.join(folder, "server-data")
        os.makedirs(self.data)
        self.port = 3010
        self.demo = {}

    def start_front(self):
        temp = os.path.join(self.folder, "nginx")
        os.makedirs(temp, exist_ok=True)
        config = os.path.join(temp, "nginx.conf")
        upstream = f"http://127.0.0.1:{self.port}"
        with open(config, "w") as out:
            out.write(f"""daemon off; master_process off; pid {temp}/nginx.pid;
error_log {temp}/error.log;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {temp}/body; proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi; uwsgi_temp_path {temp}/uwsgi; scgi_temp_path {temp}/scgi;
  client_max_body_size 4m;
  server {{
    listen {SERVER_IP}:443 ssl;
    ssl_certificate {self.certificates.cert};
    ssl_certificate_key {self.certificates.key};
    location /v1/ws {{
      proxy_pass {upstream}; proxy_http_version 1.1;
      proxy_set_header Upgrade $http_upgrade; proxy_set_header Connection "upgrade";
      proxy_set_header Host $host; proxy_set_header X-Forwarded-Proto https;
      proxy_read_timeout 1h;
    }}
    location / {{
      proxy_pass {upstream}; proxy_http_version 1.1; proxy_set_header Connection "";
      proxy_set_header Host $host; proxy_set_header X-Forwarded-Proto https;
    }}
  }}
}}
""")
        self.front = self.networks.start("pub", [program("nginx"), "-c", config, "-p", temp])
        wait_for_port(self.networks, "pub", SERVER_IP, 443)

    def start_relay(self):
        folder = os.path.join(self.folder, "relay")
        os.makedirs(folder, exist_ok=True)
        secret = os.path.join(folder, "secret.conf")
        with open(self.secret_file) as source, open(secret, "w") as out:
            out.write("static-auth-secret=" + source.readline().strip() + "\n")
        self.relay = self.networks.start("pub", [
            program("turnserver"), "-c", secret, "--listening-ip", RELAY_IP,
            "--relay-ip", RELAY_IP, "--listening-port", "3478", "--tls-listening-port", "443",
            "--use-auth-secret", "--realm", "tarnwell.test", "--verbose",
            "--cert", self.certificates.cert, "--pkey", self.certificates.key, "--no-cli",
            "--no-dtls", "--no-multicast-peers",
            "--pidfile", os.path.join(folder, "turnserver.pid"), "--log-file",
            os.path.join(folder, "turnserver.log"), "--simple-log", "--userdb",
            os.path.join(folder, "turndb")])
        wait_for_port(self.networks, "pub", RELAY_IP, 3478)
        wait_for_port(self.networks, "pub", RELAY_IP, 443)

    def stop_relay(self):
        if self.relay:
            self.networks.stop(self.relay)
            self.relay = None

    def start_server(self, relay=True, ttl=None):
        if self.server:
            self.networks.stop(self.server)
        config = os.path.join(self.folder, "tarnwell-server.conf")
        lines = [f"port = {self.port}", "listen = 127.0.0.1", "trusted-proxies = 127.0.0.1",
                 f"public-url = https://{SERVER_IP}", f"stun-uri = stun:{RELAY_IP}:3478",
                 "payment-delay = 0"]
        if relay:
            lines += [f"turn-uris = turn:{RELAY_IP}:3478?transport=udp, "
                      f"turn:{RELAY_IP}:3478?transport=tcp, turns:{RELAY_IP}:443?transport=tcp",
                      f"turn-secret-file = {self.secret_file}"]
        if ttl:
            lines.append(f"turn-ttl = {ttl}")
        with open(config, "w") as out:
            out.write("\n".join(lines) + "\n")
        output = os.path.join(self.folder, "server.out")
        self.server_output = open(output, "w")
        self.server = self.networks.start(
            "pub", [self.programs.server, "--config", config,
                    "--data", self.data, "--seed-demo"], stdout=self.server_output)
        wait_for_port(self.networks, "pub", "127.0.0.1", self.port)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(output) as text:
                said = text.read()
            code = re.search(r"code du groupe « Salle commune » : (\S+)", said)
            password = re.search(r"mot de passe de cette session : (\S+)", said)
            if code and password:
                self.demo = {"code": code.group(1), "password": password.group(1)}
                return
            time.sleep(0.05)
        raise RuntimeError("the server did not say its demo group's code")

    def cli_command(self, profile, arguments):
        # Each `ip netns exec` has a mount namespace of its own: the system's
        # certificate folder is swapped for this run's there only.
        return ["sh", "-c", 'mount --bind "$0" /etc/ssl/certs && exec "$@"',
                self.certificates.trusted,
                self.programs.cli, "--profile",
                os.path.join(self.folder, "profiles", profile), "--server",
                f"https://{SERVER_IP}", *arguments]

    def cli_env(self, password=PASSWORD):
        env = dict(os.environ)
        env.update({"TARNWELL_PASSWORD": password, "TARNWELL_PASSPHRASE": PASSPHRASE,
                    "QT_LOGGING_RULES": "tw.p2p.info=true"})
        return env

    def cli(self, where, profile, arguments, password=PASSWORD, timeout=120):
        done = subprocess.run(["ip", "netns", "exec", self.networks.ns(where),
                               *self.cli_command(profile, arguments)],
                              capture_output=True, text=True, env=self.cli_env(password),
                              timeout=timeout)
        lines = [json.loads(line) for line in done.stdout.splitlines()
                 if line.startswith("{")]
        return done.returncode, lines, done.stderr

    def start_cli(self, where, profile, arguments):
        return subprocess.Popen(["ip", "netns", "exec", self.networks.ns(where),
                                 *self.cli_command(profile, arguments)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=self.cli_env(), start_new_session=True)

    def enter_the_demo_group(self):
        for who, where in (("awa", "ha"), ("bob", "hb")):
            status, _, errors = self.cli(where, who, ["register", who, f"Nom de {who}"])
            expect(status == 0, f"{who} registers: {errors}")
            status, _, errors = self.cli(where, who, ["join", self.demo["code"]])
            expect(status == 0, f"{who} joins: {errors}")
        status, _, errors = self.cli("pub", "admin", ["login", "demo.admin"],
                                     password=self.demo["password"])
        expect(status == 0, f"the admin signs in: {errors}")
        status, requests, errors = self.cli("pub", "admin", ["requests", "Salle commune"])
        expect(status == 0 and len(requests) == 2, f"two join requests: {errors}")
        for request in requests:
            status, _, errors = self.cli("pub", "admin", ["decide", request["id"], "accept"])
            expect(status == 0, f"request accepted: {errors}")


class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


class Offer:
    """tarnwell-cli in office A serving one document until stopped."""

    def __init__(self, company, path):
        self.company = company
        self.process = company.start_cli("ha", "awa", ["offer", "Salle commune", path])
        line = self.process.stdout.readline()
        expect(line.startswith("{"), "the offer starts: " + line + self.errors())
        offered = json.loads(line)
        expect(offered.get("event") == "offered", f"offered: {offered}")
        self.message_id = offered["message"]["id"]

    def errors(self):
        if self.process.poll() is None:
            return ""
        return self.process.stderr.read()

    def stop(self):
        """Stops it; gives what it wrote to its standard error."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        return self.process.stderr.read()


def document(folder, size, name="plan.bin"):
    path = os.path.join(folder, name)
    with open(path, "wb") as out:
        out.write(os.urandom(size))
    return path


def digest(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


class Fetched:
    def __init__(self, status, line, errors, seconds):
        self.status = status
        self.line = line  # the program's result line, with the path taken
        self.errors = errors
        self.seconds = seconds  # from the request to the last chunk


def fetch(company, message_id, out):
    """Office B fetches, timed from its progress lines: "0 %" as the request
    goes, "100 %" when the last chunk is in (for a one-chunk document, the first)."""
    process = company.start_cli("hb", "bob", ["fetch", "Salle commune", message_id, "--out", out])
    asked = None
    whole = None
    errors = []
    for line in process.stderr:
        now = time.monotonic()
        errors.append(line)
        if line.strip() == "0 %" and asked is None:
            asked = now
        elif line.strip() == "100 %":
            whole = now
    process.wait()
    stdout = process.stdout.read()
    lines = [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]
    seconds = whole - asked if asked is not None and whole is not None else None
    return Fetched(process.returncode, lines[0] if lines else {}, "".join(errors), seconds)


def transfer(company, folder, size=DOCUMENT_BYTES, name="plan.bin"):
    path = document(folder, size, name)
    offer = Offer(company, path)
    out = os.path.join(folder, "reçu-" + name)
    try:
        fetched = fetch(company, offer.message_id, out)
    finally:
        served = offer.stop()
    if os.environ.get("TW_NETWORKS_VERBOSE"):
        log("offering side:\n" + served + "\nfetching side:\n" + fetched.errors)
    if fetched.status == 0:
        expect(digest(out) == digest(path), "the document arrives whole")
    return fetched


def world(args, tag, symmetric=False, only_tcp_443=()):
    networks = Networks(tag)
    folder = tempfile.mkdtemp(prefix=f"tw-networks-{tag}-")
    try:
        networks.build(symmetric=symmetric, only_tcp_443=only_tcp_443)
        certificates = Certificates(folder)
        company = Company(networks, args, folder, certificates)
        company.start_front()
    except BaseException:
        networks.close()
        shutil.rmtree(folder, ignore_errors=True)
        raise
    return networks, company, folder


def messages_still_flow(company):
    listening = company.start_cli("hb", "bob", ["listen", "--count", "1", "--timeout", "30"])
    status, _, errors = company.cli("ha", "awa", ["send", "Salle commune", "Toujours là ?"])
    expect(status == 0, "a message is sent: " + errors)
    stdout, stderr = listening.communicate(timeout=60)
    heard = [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]
    expect(listening.returncode == 0 and heard and heard[-1].get("event") == "message",
           "the message is heard: " + stderr)


def case_a(company, folder):
    company.start_relay()
    company.start_server()
    company.enter_the_demo_group()
    fetched = transfer(company, folder)
    expect(fetched.status == 0, "fetched through plain NAT: " + fetched.errors)
    return fetched.line.get("path")


def case_b(company, folder):
    company.start_relay()
    company.start_server(relay=False)
    company.enter_the_demo_group()
    fetched = transfer(company, folder, name="sans-relais.bin")
    expect(fetched.status != 0 and NO_ANSWER in fetched.errors,
           "without a relay the fetch fails with the time limit's text: " + fetched.errors)
    company.start_server(relay=True)
    fetched = transfer(company, folder)
    expect(fetched.status == 0, "fetched through the relay: " + fetched.errors)
    expect(fetched.line.get("path") == "relay", f"through the relay: {fetched.line}")
    return "without relay: fails; with it: relay"


def case_c(company, folder):
    company.start_relay()
    company.start_server()
    company.enter_the_demo_group()
    fetched = transfer(company, folder)
    expect(fetched.status == 0, "fetched with UDP blocked: " + fetched.errors)
    expect(fetched.line.get("path") == "relay", f"through the relay: {fetched.line}")
    return fetched.line.get("path")


def case_d(company, folder):
    company.start_server()
    company.enter_the_demo_group()
    fetched = transfer(company, folder)
    expect(fetched.status != 0 and NO_ANSWER in fetched.errors,
           "with the relay down the fetch fails with the time limit's text: " + fetched.errors)
    messages_still_flow(company)
    return "fails, messages flow"


def case_e(company, folder):
    company.start_relay()
    company.start_server(ttl=3)
    company.enter_the_demo_group()
    # One long session per side: the offering program asks for credentials as
    # it starts serving; they expire before the fetch reaches it.
    path = document(folder, DOCUMENT_BYTES)
    offer = Offer(company, path)
    out = os.path.join(folder, "reçu.bin")
    try:
        first = fetch(company, offer.message_id, out)
        expect(first.status == 0 and first.line.get("path") == "relay",
               f"first fetch through the relay: {first.line} {first.errors}")
        time.sleep(4)  # the credentials of that first exchange expire
        os.remove(out)
        second = fetch(company, offer.message_id, out)
    finally:
        served = offer.stop()
    expect(second.status == 0, "fetched after the credentials expired: " + second.errors)
    expect(served.count("ICE servers:") == 2,
           "the offering side asked for new credentials: " + served)
    expect(second.line.get("path") == "relay", f"through the relay: {second.line}")
    expect(digest(out) == digest(path), "the document arrives whole")
    return "relay, after new credentials"


CASES = {
    "a": (case_a, {}),
    "b": (case_b, {"symmetric": True}),
    "c": (case_c, {"only_tcp_443": ("b",)}),
    "d": (case_d, {"symmetric": True}),
    # The offering side, whose session outlives the credentials, can only reach
    # the relay itself: its fetch works only with credentials it asked for anew.
    "e": (case_e, {"only_tcp_443": ("a",)}),
}


def bench(args):
    """20 MiB through the relay and directly in one run, and a one-chunk
    document's request to first chunk through the relay."""
    figures = {}
    # Directly: plain NAT and no relay handed out; relayed: symmetric NAT.
    for kind, options in (("direct", {}), ("relay", {"symmetric": True})):
        networks, company, folder = world(args, f"{os.getpid() % 10000}{kind[0]}", **options)
        try:
            company.start_relay()
            company.start_server(relay=kind == "relay")
            company.enter_the_demo_group()
            runs = [transfer(company, folder, name=f"plan{i}.bin") for i in range(3)]
            for fetched in runs:
                expect(fetched.status == 0, fetched.errors)
                expect(fetched.line.get("path") == kind, f"{kind}: {fetched.line}")
            best = min(fetched.seconds for fetched in runs)
            figures[f"p2p_{kind}_mbps"] = round(DOCUMENT_BYTES * 8 / best / 1e6, 1)
            if kind == "relay":
                opens = [transfer(company, folder, size=1000, name=f"petit{i}.bin").seconds
                         for i in range(5)]
                figures["p2p_relay_open_ms"] = round(sorted(opens)[len(opens) // 2] * 1000)
        finally:
            networks.close()
            shutil.rmtree(folder, ignore_errors=True)
    figures["p2p_relay_vs_direct_ratio"] = round(
        figures["p2p_relay_mbps"] / figures["p2p_direct_mbps"], 2)
    for name, value in figures.items():
        print(f"figure {name} {value}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True, help="tarnwell-server")
    parser.add_argument("--cli", required=True, help="tarnwell-cli")
    parser.add_argument("--case", choices=sorted(CASES))
    parser.add_argument("--bench", action="store_true")
    args = parser.parse_args()
    why = cannot_run_here()
    if why:
        print(f"SKIPPED: simulated company networks need namespaces ({why})")
        return SKIPPED
    if args.bench:
        bench(args)
        return 0
    if not args.case:
        parser.error("--case or --bench")
    run_case, options = CASES[args.case]
    networks, company, folder = world(args, f"{os.getpid() % 10000}{args.case}", **options)
    try:
        taken = run_case(company, folder)
        log(f"case {args.case}: passed ({taken})")
        return 0
    except Failure as failure:
        log(f"case {args.case}: FAILED: {failure}")
        relay_log = os.path.join(folder, "relay", "turnserver.log")
        if os.path.exists(relay_log):
            with open(relay_log, errors="replace") as lines:
                log("the relay's last lines:\n" + "".join(lines.readlines()[-40:]))
        return 1
    finally:
        networks.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
