"""What the drivers of the real window share: one running Tarnwell found on the
accessibility bus (by its process when several run), its controls found by role
and accessible name, pressed through their press action and typed into from
the keyboard; the reference server's HTTP API for what the test sets up around
the window.
"""
import base64
import ctypes
import json
import os
import subprocess
import sys
import time
import urllib.request

import pyatspi
from gi.repository import Atspi

Atspi.set_timeout(3000, 1000)  # a frozen application must not hang the test


def fail(message):
    print("ÉCHEC : " + message, file=sys.stderr)
    sys.exit(1)


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True, timeout=10)


def start_program(tarnwell, profile, server, log):
    """Another Tarnwell program on this display and bus, as the first one runs."""
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                       QT_QUICK_BACKEND="software")
    return subprocess.Popen([tarnwell, "--profile", profile, "--server", server],
                            env=environment, stdout=log, stderr=subprocess.STDOUT)


class Window:
    """One Tarnwell program: the first on the bus, or the one of process `pid`."""

    def __init__(self, pid=None):
        self.pid = pid

    def application(self, deadline=60):
        end = time.time() + deadline
        while time.time() < end:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                try:
                    if app is None or not app.name.lower().startswith("tarnwell"):
                        continue
                    if self.pid is None or app.get_process_id() == self.pid:
                        return app
                except Exception:
                    continue
            time.sleep(0.1)
        fail("la fenêtre de Tarnwell n'apparaît pas sur le bus d'accessibilité")

    def find(self, role, name=None, prefix=None, deadline=10):
        end = time.time() + deadline
        while time.time() < end:
            for node in walk(self.application()):
                try:
                    if role is not None and node.getRole() != role:
                        continue
                    if not node.getState().contains(pyatspi.STATE_SHOWING):
                        continue
                    if name is not None and node.name != name:
                        continue
                    if prefix is not None and not node.name.startswith(prefix):
                        continue
                    return node
                except Exception:
                    continue
            time.sleep(0.1)
        fail("introuvable : rôle %s « %s »" % (role, name or prefix))

    def press(self, role, name=None, prefix=None, deadline=10):
        node = self.find(role, name=name, prefix=prefix, deadline=deadline)
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i).lower() in ("press", "click", "toggle"):
                action.doAction(i)
                return
        fail("« %s » ne se laisse pas actionner" % (name or prefix))

    def window_id(self):
        search = ["xdotool", "search", "--sync"]
        if self.pid is not None:
            search += ["--all", "--pid", str(self.pid)]  # both, not either
        out = subprocess.run(search + ["--name", "^Tarnwell$"],
                             capture_output=True, text=True, timeout=10).stdout.split()
        if not out:
            fail("pas de fenêtre X « Tarnwell »")
        return out[0]

    def type_into(self, node, text):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window_id()], check=True,
                       timeout=10)
        node.queryComponent().grabFocus()
        time.sleep(0.05)
        subprocess.run(["xdotool", "type", "--delay", "5", text], check=True, timeout=20)

    def register(self, username, display_name, password):
        """A new account from the sign-in screen, until the window says "Connecté"."""
        self.press(pyatspi.ROLE_PAGE_TAB, "Créer un compte", deadline=60)
        self.type_into(self.field("Identifiant"), username)
        self.type_into(self.field("Nom affiché"), display_name)
        self.type_into(self.password_field(), password)
        self.press(pyatspi.ROLE_CHECK_BOX, prefix="J'accepte les ")
        self.press(pyatspi.ROLE_PUSH_BUTTON, "Créer mon compte")
        self.find(pyatspi.ROLE_STATUS_BAR, "Connecté", deadline=20)

    def sign_in(self, username, password):
        self.type_into(self.field("Identifiant"), username)
        self.type_into(self.password_field(), password)
        self.press(pyatspi.ROLE_PUSH_BUTTON, "Me connecter")
        self.find(pyatspi.ROLE_STATUS_BAR, "Connecté", deadline=20)

    def field(self, name):
        return self.find(pyatspi.ROLE_TEXT, name=name)

    def password_field(self):
        for role in (pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT):
            end = time.time() + 5
            while time.time() < end:
                for node in walk(self.application()):
                    try:
                        if node.getRole() == role and node.getState().contains(
                                pyatspi.STATE_SHOWING) and (role == pyatspi.ROLE_PASSWORD_TEXT
                                                            or node.name == "Mot de passe"):
                            return node
                    except Exception:
                        continue
                time.sleep(0.1)
        fail("pas de champ de mot de passe")

    def close(self):
        """What the close button of a desktop's window manager sends: WM_DELETE_WINDOW."""
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 12)]  # an XEvent is 24 longs

        display = x11.XOpenDisplay(None)
        if not display:
            fail("pas d'affichage X")
        window = int(self.window_id())
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)

    def focused(self):
        # The deepest focused node: a list that holds the focused row is focused too.
        holder = None
        for node in walk(self.application()):
            try:
                state = node.getState()
                if state.contains(pyatspi.STATE_FOCUSED) and state.contains(pyatspi.STATE_SHOWING):
                    holder = node
            except Exception:
                continue
        return holder

    def shows_anything(self):
        """Whether a window of this program is on the screen."""
        for node in walk(self.application()):
            try:
                if node.getRole() == pyatspi.ROLE_FRAME or node.getRole() == pyatspi.ROLE_WINDOW:
                    if node.getState().contains(pyatspi.STATE_SHOWING):
                        return True
            except Exception:
                continue
        return False


class Server:
    """The reference server's API, for what a test sets up around the windows."""

    def __init__(self, url):
        self.url = url

    def http(self, method, path, body=None, token=None):
        request = urllib.request.Request(self.url + path, method=method,
                                         data=json.dumps(body).encode() if body is not None
                                         else None)
        if body is not None:
            request.add_header("Content-Type", "application/json")
        if token:
            request.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(request, timeout=10) as answer:
            data = answer.read()
            return json.loads(data) if data else {}

    def login(self, username, password):
        key = lambda: base64.b64encode(os.urandom(32)).decode()
        keys = {"name": "Banc d'essai", "signPk": key(), "boxPk": key()}
        return self.http("POST", "/v1/auth/login",
                         {"username": username, "password": password, "device": keys})["token"]

    def admit(self, username, password, code, admin_password, group_name="Salle commune"):
        """`username` asks to join with `code`, and the demo administrator lets them in."""
        member = self.login(username, password)
        self.http("POST", "/v1/join", {"code": code}, member)
        admin = self.login("demo.admin", admin_password)
        group = next(g["id"] for c in self.http("GET", "/v1/home", token=admin)["communities"]
                     for g in c["groups"] if g["name"] == group_name)
        for request in self.http("GET", "/v1/groups/%s/requests" % group, token=admin):
            self.http("POST", "/v1/join-requests/%s/decide" % request["id"], {"approve": True},
                      admin)
