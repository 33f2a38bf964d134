#!/usr/bin/python3
"""Two real windows reply, react, mention, edit and delete by the keyboard alone,
and each sees the other's acts, read through the accessibility bus as a screen
reader reads them.

    drive_acts.py TARNWELL SERVER_URL DEMO_GROUP_CODE DEMO_ADMIN_PASSWORD WATCHER_LOG FIRST_PID
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Server, Window, fail, key, start_program, walk  # noqa: E402

TARNWELL, SERVER, CODE, ADMIN_PASSWORD, _WATCHER_LOG, FIRST_PID = sys.argv[1:7]
PASSWORD = "motdepasse-solide"
server = Server(SERVER)
admin = Window(int(FIRST_PID))


def step(text):
    print("étape : " + text, file=sys.stderr, flush=True)


def item(window, contains, deadline=20):
    """A shown message whose spoken text holds these words."""
    end = time.time() + deadline
    while time.time() < end:
        for node in walk(window.application()):
            try:
                if (node.getRole() == pyatspi.ROLE_LIST_ITEM and contains in node.name
                        and node.getState().contains(pyatspi.STATE_SHOWING)):
                    return node
            except Exception:
                continue
        time.sleep(0.1)
    fail("aucun message ne dit « %s »" % contains)


def focus(window, node):
    subprocess.run(["xdotool", "windowfocus", "--sync", window.window_id()], check=True,
                   timeout=10)
    node.queryComponent().grabFocus()
    time.sleep(0.1)


def wait_focus(window, name, deadline=5):
    end = time.time() + deadline
    while time.time() < end:
        node = window.focused()
        if node is not None and node.name == name:
            return node
        time.sleep(0.05)
    held = window.focused()
    fail("le clavier n'est pas sur « %s » mais sur « %s »" % (name, held.name if held else "rien"))


def typed(text):
    # Typed texts are ASCII: xdotool types other characters by remapping a key,
    # which a slow program now and then reads as another.
    subprocess.run(["xdotool", "type", "--delay", "5", text], check=True, timeout=20)


def actions_on(window, row):
    """The menu key on a message of the list: its actions."""
    messages = window.find(pyatspi.ROLE_LIST, "Messages")
    focus(window, messages)
    key("Home")
    for _ in range(row):
        key("Down")
    key("Menu")
    window.find(pyatspi.ROLE_DIALOG, "Actions du message")


files = tempfile.mkdtemp()
awa_log = open(os.path.join(files, "awa.log"), "w")
awa_process = start_program(TARNWELL, "deux", SERVER, awa_log)
awa = Window(awa_process.pid)
try:
    step("1. Awa joins the group; the administrator signs in")
    awa.register("awa.traore", "Awa Traoré", PASSWORD)
    server.admit("awa.traore", PASSWORD, CODE, ADMIN_PASSWORD)
    admin.sign_in("demo.admin", ADMIN_PASSWORD)
    for window in (admin, awa):
        window.press(pyatspi.ROLE_PUSH_BUTTON, prefix="Salle commune, ", deadline=20)
        window.find(pyatspi.ROLE_HEADING, "Salle commune")

    step("2. The administrator writes; Awa answers it, mentioning him")
    admin.type_into(admin.field("Message"), "Point du lundi 10h")
    key("Return")
    item(admin, "Point du lundi 10h")
    item(awa, "Point du lundi 10h")
    actions_on(awa, 0)
    wait_focus(awa, "Répondre")
    key("Return")
    awa.find(pyatspi.ROLE_LABEL, "Réponse à Administration (démo) : Point du lundi 10h")
    wait_focus(awa, "Message")
    typed("@Admi")
    awa.find(pyatspi.ROLE_LIST_ITEM, "Administration (démo)")
    key("Return")
    typed("j'y serai")
    key("Return")
    item(awa, "Moi, @Administration (démo) j'y serai")
    heard = item(admin, "@Administration (démo) j'y serai")
    if not heard.name.startswith("Te mentionne. "):
        fail("la mention n'est pas signalée : « %s »" % heard.name)

    step("3. The administrator reacts to the answer from the picker")
    actions_on(admin, 1)
    wait_focus(admin, "Répondre")
    key("Tab")
    wait_focus(admin, "Réagir")
    key("Return")
    admin.find(pyatspi.ROLE_DIALOG, "Réagir")
    wait_focus(admin, "👍")
    key("Return")
    item(awa, "👍 1 : Administration (démo)")

    step("4. The administrator edits his message with Up in the empty box")
    focus(admin, admin.field("Message"))
    key("Up")
    admin.find(pyatspi.ROLE_LABEL, "Modification du message")
    key("ctrl+a")
    typed("Rendez-vous 11h")
    key("Return")
    edited = item(awa, "Rendez-vous 11h")
    if "modifié" not in edited.name:
        fail("la modification n'est pas dite : « %s »" % edited.name)

    step("5. The administrator deletes it for everyone, once asked")
    actions_on(admin, 0)
    admin.press(pyatspi.ROLE_PUSH_BUTTON, "Supprimer pour tous")
    admin.find(pyatspi.ROLE_DIALOG, "Supprimer ce message pour tous les membres ?")
    admin.press(pyatspi.ROLE_PUSH_BUTTON, "Supprimer pour tous")
    item(awa, "Message supprimé")
    item(admin, "Moi, Message supprimé")
finally:
    awa_process.terminate()
    awa_process.wait(timeout=20)
print("parcours complet")
