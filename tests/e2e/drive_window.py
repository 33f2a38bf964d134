#!/usr/bin/python3
"""Drives the real Tarnwell window through the accessibility bus, the way a screen
reader and its user would: controls are found by role and accessible name,
pressed through their press action, and typed into from the keyboard.

    drive_window.py SERVER_URL DEMO_GROUP_CODE DEMO_ADMIN_PASSWORD
"""
import base64
import json
import os
import subprocess
import sys
import time
import urllib.request

import pyatspi
from gi.repository import Atspi

SERVER, CODE, ADMIN_PASSWORD = sys.argv[1:4]
PASSWORD = "motdepasse-solide"
Atspi.set_timeout(3000, 1000)  # a frozen application must not hang the test


def fail(message):
    print("ÉCHEC : " + message, file=sys.stderr)
    sys.exit(1)


def application(deadline=60):
    end = time.time() + deadline
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name.lower().startswith("tarnwell"):
                return app
        time.sleep(0.1)
    fail("la fenêtre de Tarnwell n'apparaît pas sur le bus d'accessibilité")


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


def find(role, name=None, prefix=None, deadline=10):
    end = time.time() + deadline
    while time.time() < end:
        for node in walk(application()):
            try:
                if node.getRole() != role:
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


def press(role, name=None, prefix=None):
    node = find(role, name=name, prefix=prefix)
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click", "toggle"):
            action.doAction(i)
            return
    fail("« %s » ne se laisse pas actionner" % (name or prefix))


def window_id():
    out = subprocess.run(["xdotool", "search", "--sync", "--name", "^Tarnwell$"],
                         capture_output=True, text=True, timeout=10).stdout.split()
    if not out:
        fail("pas de fenêtre X « Tarnwell »")
    return out[0]


def type_into(node, text):
    subprocess.run(["xdotool", "windowfocus", "--sync", window_id()], check=True, timeout=10)
    node.queryComponent().grabFocus()
    time.sleep(0.05)
    subprocess.run(["xdotool", "type", "--delay", "5", text], check=True, timeout=20)


def field(name):
    return find(pyatspi.ROLE_TEXT, name=name)


def password_field():
    for role in (pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT):
        end = time.time() + 5
        while time.time() < end:
            for node in walk(application()):
                try:
                    if node.getRole() == role and node.getState().contains(pyatspi.STATE_SHOWING) \
                            and (role == pyatspi.ROLE_PASSWORD_TEXT or node.name == "Mot de passe"):
                        return node
                except Exception:
                    continue
            time.sleep(0.1)
    fail("pas de champ de mot de passe")


def http(method, path, body=None, token=None):
    request = urllib.request.Request(SERVER + path, method=method,
                                     data=json.dumps(body).encode() if body is not None else None)
    if body is not None:
        request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=10) as answer:
        data = answer.read()
        return json.loads(data) if data else {}


def http_login(username, password):
    key = lambda: base64.b64encode(os.urandom(32)).decode()
    keys = {"name": "Banc d'essai", "signPk": key(), "boxPk": key()}
    return http("POST", "/v1/auth/login",
                {"username": username, "password": password, "device": keys})["token"]


# 1. A new account.
press(pyatspi.ROLE_PAGE_TAB, "Créer un compte")
type_into(field("Identifiant"), "  Nadia.Ilboudo ")
type_into(field("Nom affiché"), "Nadia Ilboudo (Sahel)")
# Fields say their hint or example as their description.
if field("Identifiant").description != "ex. prenom.nom":
    fail("l'exemple d'« Identifiant » n'atteint pas le bus : « %s »"
         % field("Identifiant").description)
find(pyatspi.ROLE_LABEL, "Mot de passe")  # a password field's label, where readers look for it
secret = password_field()
if "Mot de passe" not in (secret.name, secret.description.split(".")[0]):
    fail("le champ de mot de passe ne dit pas son nom : « %s », « %s »"
         % (secret.name, secret.description))
if secret.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).height < 20:
    fail("le champ de mot de passe n'a pas la hauteur du champ")
type_into(secret, PASSWORD)
shown = secret.queryText().getText(0, -1)
if PASSWORD in shown:
    fail("le mot de passe se lit en clair sur le bus d'accessibilité")
press(pyatspi.ROLE_CHECK_BOX, "J'accepte les ")
press(pyatspi.ROLE_PUSH_BUTTON, "Créer mon compte")
find(pyatspi.ROLE_STATUS_BAR, "Connecté", deadline=20)

# 2. Sign out, then in again.
press(pyatspi.ROLE_PUSH_BUTTON, "Paramètres")
find(pyatspi.ROLE_DIALOG, "Paramètres")
press(pyatspi.ROLE_PUSH_BUTTON, "Se déconnecter")
find(pyatspi.ROLE_PAGE_TAB, "Connexion", deadline=10)
type_into(field("Identifiant"), "nadia.ilboudo")
type_into(password_field(), PASSWORD)
press(pyatspi.ROLE_PUSH_BUTTON, "Me connecter")
find(pyatspi.ROLE_STATUS_BAR, "Connecté", deadline=20)

# 3. The demo administrator approves Nadia's request to join.
nadia = http_login("nadia.ilboudo", PASSWORD)
http("POST", "/v1/join", {"code": CODE}, nadia)
admin = http_login("demo.admin", ADMIN_PASSWORD)
group = next(g["id"] for c in http("GET", "/v1/home", token=admin)["communities"]
             for g in c["groups"] if g["name"] == "Salle commune")
for request in http("GET", "/v1/groups/%s/requests" % group, token=admin):
    http("POST", "/v1/join-requests/%s/decide" % request["id"], {"approve": True}, admin)

# 4. The community appears; its group opens.
press(pyatspi.ROLE_PUSH_BUTTON, prefix="Salle commune, Inter-entreprises")
find(pyatspi.ROLE_HEADING, "Salle commune")
find(pyatspi.ROLE_STATUS_BAR, "Connecté")

# 5. The keyboard alone, as a person without a mouse: a trail of what holds it.
def focused():
    # The deepest focused node: a list that holds the focused row is focused too.
    holder = None
    for node in walk(application()):
        try:
            state = node.getState()
            if state.contains(pyatspi.STATE_FOCUSED) and state.contains(pyatspi.STATE_SHOWING):
                holder = node
        except Exception:
            continue
    return holder


def described(node):
    return "%s « %s »" % (node.getRoleName(), node.name) if node is not None else "rien"


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True, timeout=10)


trail = []


def wait_focus(match, what, deadline=5):
    end = time.time() + deadline
    while time.time() < end:
        node = focused()
        if node is not None and match(node):
            return node
        time.sleep(0.05)
    fail("le clavier n'est pas sur %s mais sur %s ; parcours : %s"
         % (what, described(focused()), " → ".join(trail)))


def tab_to(match, what, limit=40):
    for _ in range(limit):
        key("Tab")
        time.sleep(0.1)
        node = focused()
        trail.append(described(node))
        if node is not None and match(node):
            return node
    fail("Tab n'atteint pas %s ; parcours : %s" % (what, " → ".join(trail)))


subprocess.run(["xdotool", "windowfocus", "--sync", window_id()], check=True, timeout=10)
tab_to(lambda n: n.name.startswith("Salle commune, "), "le groupe dans la liste")
key("Return")
wait_focus(lambda n: n.name.startswith("Salle commune, "), "le groupe ouvert")
tab_to(lambda n: n.name == "Message", "la zone de message")
subprocess.run(["xdotool", "type", "--delay", "5", "Bonjour au clavier"], check=True, timeout=20)
key("Return")
find(pyatspi.ROLE_LIST_ITEM, prefix="Moi, Bonjour au clavier", deadline=10)
# The history search: Ctrl+F, words typed in any case, Down to the result, Enter
# opens it, Escape empties the search and gives the keyboard back to its field.
key("ctrl+f")
wait_focus(lambda n: n.name == "Rechercher dans l'historique", "la recherche")
subprocess.run(["xdotool", "type", "--delay", "5", "CLAVIER bonj"], check=True, timeout=20)
find(pyatspi.ROLE_STATUS_BAR, "1 message trouvé", deadline=10)
key("Down")
wait_focus(lambda n: n.name.startswith("Salle commune, Moi, ")
           and n.name.endswith(" : Bonjour au clavier"), "le message trouvé")
key("Return")
key("Escape")
wait_focus(lambda n: n.name == "Rechercher dans l'historique", "la recherche vidée")
find(pyatspi.ROLE_PUSH_BUTTON, prefix="Salle commune, Inter-entreprises")
for opener, dialog, first in (("Paramètres", "Paramètres", None),
                              ("Rejoindre avec un code", "Rejoindre avec un code", "Code reçu")):
    tab_to(lambda n: n.name == opener, "« %s »" % opener)
    key("space" if first else "Return")
    find(pyatspi.ROLE_DIALOG, dialog)
    if first:
        holder = wait_focus(lambda n: n.name == first, "« %s »" % first)
        # The field's hint reaches the bus as its description.
        if not holder.description.startswith("TWL-… pour un groupe"):
            fail("l'indication de « %s » n'atteint pas le bus : « %s »"
                 % (first, holder.description))
    key("Escape")
    wait_focus(lambda n: n.name == opener, "« %s » après la fermeture" % opener)

# 6. Sign out.
press(pyatspi.ROLE_PUSH_BUTTON, "Paramètres")
press(pyatspi.ROLE_PUSH_BUTTON, "Se déconnecter")
find(pyatspi.ROLE_PAGE_TAB, "Connexion", deadline=10)
print("parcours complet")
