#!/usr/bin/python3
"""The program kept in the tray for the documents it serves, driven as its user
would: a document is offered in the first window, the window is closed the way
a window manager closes it, the program is found in the tray over D-Bus (the
tray's watcher tells where), a second program downloads the document, the
tray's menu opens the window again, "Quitter et retirer mes documents" ends the
first program, and started again it no longer offers the document.

    drive_tray.py TARNWELL SERVER_URL DEMO_GROUP_CODE DEMO_ADMIN_PASSWORD WATCHER_LOG FIRST_PID
"""
import os
import sys
import tempfile
import time

import pyatspi

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Server, Window, fail, key, start_program  # noqa: E402

TARNWELL, SERVER, CODE, ADMIN_PASSWORD, WATCHER_LOG, FIRST_PID = sys.argv[1:7]
PASSWORD = "motdepasse-solide"
server = Server(SERVER)
first = Window(int(FIRST_PID))
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def step(text):
    print("étape : " + text, file=sys.stderr, flush=True)


def wait(condition, what, deadline=15):
    end = time.time() + deadline
    while time.time() < end:
        if condition():
            return
        time.sleep(0.1)
    fail(what)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split()[2] != "Z"
    except FileNotFoundError:
        return False


def tray_item():
    """The bus name and path of the first program's tray icon, once it shows."""
    found = []

    def registered():
        found.clear()
        with open(WATCHER_LOG) as log:
            for line in log:
                parts = line.split()
                if len(parts) != 3 or parts[0] != "item":
                    continue
                try:
                    pid = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                        GLib.Variant("(s)", (parts[1],)), None,
                                        Gio.DBusCallFlags.NONE, 3000, None).unpack()[0]
                except GLib.Error:
                    continue  # an icon that went with its program
                if pid == first.pid:
                    found[:] = parts[1:]  # the last one it registered
        return bool(found)

    wait(registered, "l'icône de Tarnwell n'apparaît pas dans la zone de notification")
    return found


def item_property(item, name):
    return bus.call_sync(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                         Gio.DBusCallFlags.NONE, 3000, None).unpack()[0]


def menu_entries(item):
    """The tray menu's entries: label → id."""
    menu = item_property(item, "Menu")
    layout = bus.call_sync(item[0], menu, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE,
                           3000, None).unpack()[1]
    entries = {}
    for child in layout[2]:
        identifier, properties, _ = child
        if properties.get("visible", True) and "label" in properties:
            entries[properties["label"].replace("&", "")] = identifier
    return menu, entries


def choose(item, label):
    menu, entries = menu_entries(item)
    if label not in entries:
        fail("le menu de la zone de notification n'a pas « %s » : %s" % (label, list(entries)))
    bus.call_sync(item[0], menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (entries[label], "clicked", GLib.Variant("s", ""), 0)),
                  None, Gio.DBusCallFlags.NONE, 3000, None)


# 1. A second program, a member of the group before anything is offered.


step('1. A second program, a member of the group before any')
files = tempfile.mkdtemp()
second_log = open(os.path.join(files, "second.log"), "w")
second_process = start_program(TARNWELL, "deux", SERVER, second_log)
second = Window(second_process.pid)
try:
    second.register("awa.traore", "Awa Traoré", PASSWORD)
    server.admit("awa.traore", PASSWORD, CODE, ADMIN_PASSWORD)
    second.find(pyatspi.ROLE_PUSH_BUTTON, prefix="Salle commune, ", deadline=20)

    # 2. The demo administrator signs in in the first window and offers a document.

    step('2. The demo administrator signs in in the first windo')
    first.sign_in("demo.admin", ADMIN_PASSWORD)
    first.press(pyatspi.ROLE_PUSH_BUTTON, prefix="Salle commune, ")
    first.find(pyatspi.ROLE_HEADING, "Salle commune")
    content = os.urandom(3 * 1024 * 1024 + 77)
    document = os.path.join(files, "bilan-annuel.pdf")
    with open(document, "wb") as out:
        out.write(content)
    first.press(pyatspi.ROLE_PUSH_BUTTON, "Envoyer un document")
    first.find(pyatspi.ROLE_DIALOG, "Envoyer un document")
    place = first.field("Dossier")
    first.type_into(place, "\b" * 200)  # the folder it shows first, erased
    first.type_into(place, document)
    key("Return")
    first.find(pyatspi.ROLE_LIST_ITEM, prefix="Moi, bilan-annuel.pdf", deadline=20)
    first.find(None, "Disponible")

    # 3. Closed, it stays running in the tray, saying what it serves.

    step('3. Closed, it stays running in the tray, saying what ')
    first.close()
    wait(lambda: not first.shows_anything(), "la fenêtre ne se ferme pas")
    if not alive(first.pid):
        fail("le programme s'est arrêté alors qu'il partage un document")
    item = tray_item()
    tooltip = item_property(item, "ToolTip")
    if tooltip[2] != "Tarnwell — 1 document partagé":
        fail("la zone de notification dit « %s »" % tooltip[2])

    # 4. The second program downloads the document from the one in the tray.

    step('4. The second program downloads the document from the')
    second.press(pyatspi.ROLE_PUSH_BUTTON, prefix="Salle commune, ")
    second.find(pyatspi.ROLE_HEADING, "Salle commune")
    second.press(pyatspi.ROLE_PUSH_BUTTON, "Télécharger bilan-annuel.pdf", deadline=30)
    second.find(pyatspi.ROLE_DIALOG, "Enregistrer le document", deadline=30)
    saved_folder = tempfile.mkdtemp()
    place = second.field("Dossier")
    second.type_into(place, "\b" * 200)
    second.type_into(place, saved_folder)
    key("Return")
    second.press(pyatspi.ROLE_PUSH_BUTTON, "Enregistrer")
    saved = os.path.join(saved_folder, "bilan-annuel.pdf")
    wait(lambda: os.path.exists(saved) and os.path.getsize(saved) == len(content),
         "le document n'est pas enregistré", deadline=30)
    with open(saved, "rb") as back:
        if back.read() != content:
            fail("le document enregistré diffère de l'original")
finally:
    second_process.terminate()
    second_process.wait(timeout=20)

# 5. The tray's menu opens the window again; closed again, it goes back there.

step("5. The tray's menu opens the window again; closed aga")
choose(item, "Ouvrir Tarnwell")
wait(first.shows_anything, "« Ouvrir Tarnwell » ne rouvre pas la fenêtre")
first.find(pyatspi.ROLE_HEADING, "Salle commune")
first.close()
wait(lambda: not first.shows_anything(), "la fenêtre ne se ferme pas une seconde fois")
item = tray_item()

# 6. Quitting from the tray withdraws the documents and ends the program.

step('6. Quitting from the tray withdraws the documents and')
choose(item, "Quitter et retirer mes documents")
wait(lambda: not alive(first.pid), "« Quitter et retirer mes documents » n'arrête pas Tarnwell")

# 7. Started again, the program no longer offers what was withdrawn.
step("7. Started again, the document is no longer offered")
again_process = start_program(TARNWELL, "un", SERVER, second_log)
again = Window(again_process.pid)
try:
    again.press(pyatspi.ROLE_PUSH_BUTTON, prefix="Salle commune, ", deadline=60)
    again.find(pyatspi.ROLE_LIST_ITEM, prefix="Moi, bilan-annuel.pdf", deadline=20)
    again.find(None, "Plus partagé")
finally:
    again_process.terminate()
    again_process.wait(timeout=20)
print("parcours complet")
