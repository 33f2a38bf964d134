#!/usr/bin/python3
"""Drives the real Tarnwell window through the accessibility bus, the way a screen
reader and its user would: controls are found by role and accessible name,
pressed through their press action, and typed into from the keyboard.

    drive_window.py SERVER_URL DEMO_GROUP_CODE DEMO_ADMIN_PASSWORD
"""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Server, Window, fail, key  # noqa: E402

SERVER, CODE, ADMIN_PASSWORD = sys.argv[1:4]
PASSWORD = "motdepasse-solide"
window = Window()
server = Server(SERVER)
find, press, type_into, field = window.find, window.press, window.type_into, window.field
password_field, window_id, focused = window.password_field, window.window_id, window.focused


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
server.admit("nadia.ilboudo", PASSWORD, CODE, ADMIN_PASSWORD)

# 4. The community appears; its group opens.
press(pyatspi.ROLE_PUSH_BUTTON, prefix="Salle commune, Inter-entreprises")
find(pyatspi.ROLE_HEADING, "Salle commune")
find(pyatspi.ROLE_STATUS_BAR, "Connecté")

# 5. The keyboard alone, as a person without a mouse: a trail of what holds it.
def described(node):
    return "%s « %s »" % (node.getRoleName(), node.name) if node is not None else "rien"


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
