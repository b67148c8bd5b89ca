"""The web client's whole flow in the real orlendis-desktop, driven by keys only: first-run setup, a
login refused after Enter and after Space on "Войти", the login, the company page and the logout.
The client comes from the reference server (its real build), the shell runs with a real
accessibility bus, and each moment of the flow says where the focus must land and what a screen
reader must say there. Shared by the keyboard and the screen-reader tests."""

import os
import re
from dataclasses import dataclass, field

import orl_gui
from orl_gui import x11
from orl_gui.accessible_tree import read_tree, walk
from orl_gui.reference_server import reference_server
from orl_gui.screen_reader import accessibility_bus, accessibility_env
from orl_gui.waiting import wait_timeout, wait_until

# The accessible application's name is the toolkit's program name: the identifier, as the
# desktop entry is named.
APP = "com.orlendis.desktop"
TITLE = "^Orlendis$"
COMPANY, ADMIN, PASSWORD, WRONG = "Romashka", "admin", "correct horse", "wrong"
REFUSED = "Неверное имя пользователя или пароль."

SETUP_FIELDS = [("entry", "Компания"), ("entry", "Имя администратора"),
                ("password text", "Пароль администратора")]
LOGIN_FIELDS = [("entry", "Имя пользователя"), ("password text", "Пароль")]


def keys(*names):
    return [("keys", names)]


def typed(text):
    return [("type", text)]


@dataclass
class moment:
    """One step of the flow: what is pressed, where the focus lands (role, name), what a screen
    reader says then (None: not checked; else the kind of object it speaks, "main" for a main
    landmark or "alert", and the text after that role's word), the text fields on the screen then,
    whether they must be marked invalid, and the requests the server must have answered by then."""
    name: str
    actions: list
    focus: tuple
    says: tuple = None
    fields: list = field(default_factory=list)
    invalid: bool = False
    served: list = field(default_factory=list)


FLOW = [
    moment("the setup screen", [], ("landmark", "Первоначальная настройка Orlendis"),
           says=("main", "Первоначальная настройка Orlendis."), fields=SETUP_FIELDS),
    moment("the setup form filled in",
           keys("Tab") + typed(COMPANY) + keys("Tab") + typed(ADMIN) + keys("Tab") +
           typed(PASSWORD), ("password text", "Пароль администратора"), fields=SETUP_FIELDS),
    moment("setup -> the login screen", keys("Return"), ("landmark", "Вход администратора"),
           says=("main", "Вход администратора."), fields=LOGIN_FIELDS,
           served=["POST /api/v1/setup/administrator 201"]),
    moment("the login form with a wrong password",
           keys("Tab") + typed(ADMIN) + keys("Tab") + typed(WRONG), ("password text", "Пароль"),
           fields=LOGIN_FIELDS),
    moment("refused after Enter", keys("Return"), ("notification", REFUSED),
           says=("alert", REFUSED), served=["POST /api/v1/auth/session 401"]),
    moment("Tab from the alert reaches the button", keys("Tab"), ("push button", "Войти")),
    moment("refused after Space on the button", keys("space"), ("notification", REFUSED),
           says=("alert", REFUSED), served=["POST /api/v1/auth/session 401"] * 2),
    moment("the password typed again",
           keys("shift+Tab", "ctrl+a") + typed(PASSWORD), ("password text", "Пароль"),
           fields=LOGIN_FIELDS),
    moment("login -> the company page", keys("Return"), ("landmark", "Панель управления"),
           says=("main", "Панель управления."), served=["POST /api/v1/auth/session 200"]),
    moment("Tab from the page reaches the logout button", keys("Tab"), ("push button", "Выйти")),
    moment("logout -> the login screen", keys("space"), ("landmark", "Вход администратора"),
           says=("main", "Вход администратора."), fields=LOGIN_FIELDS,
           served=["DELETE /api/v1/auth/session 204"]),
    moment("an empty login is refused by the form itself", keys("Tab", "Return"),
           ("entry", "Имя пользователя"), fields=LOGIN_FIELDS, invalid=True),
]


def focused_node(tree):
    """The object with the focus: the engine marks the view and the document focused too, so the
    deepest one marked (the last one depth first), or None."""
    found = None
    for node in walk(tree):
        if "focused" in node["states"]:
            found = node
    return found


def focused(tree):
    """(role, name) of the object with the focus, or None."""
    node = focused_node(tree)
    return None if node is None else (node["role"], node["name"])


def text_fields(tree):
    return [n for n in walk(tree) if n["role"] in ("entry", "password text")]


class client_case(orl_gui.gui_test_case):
    program_variable = "ORLENDIS_DESKTOP"

    def start_client(self, **env):
        """The reference server on a fresh database and the shell on it, with an accessibility
        bus; returns once the window has the keyboard focus and the setup screen is up."""
        self.server = reference_server(self, os.path.join(self.tmp, "server"),
                                       os.environ["ORLENDIS_SERVER"],
                                       os.environ["ORLENDIS_WEB_ROOT"]).start()
        self.env = accessibility_env(self.base_env(ORLENDIS_PUBLIC_URL=self.server.url, **env))
        self.enter_context(accessibility_bus(self.env))

    def launch_shell(self):
        shell = orl_gui.launch([self.program], self.env, self.tmp, bundle=self.server.bundle,
                               name="shell")
        self.addCleanup(shell.stop)
        self.window = x11.wait_for_window(self.display.name, TITLE, pid=shell.pid, timeout=90)
        x11.focus(self.display.name, self.window)
        return shell

    def tree(self):
        trees = read_tree(self.env, APP)
        self.assertEqual(len(trees), 1, f"applications named {APP}: {len(trees)}")
        return trees[0]

    def wait_for_focus(self, expected, what):
        seen = []

        def landed():
            # The application may not be on the accessibility bus yet.
            trees = read_tree(self.env, APP)
            seen.append(focused(trees[0]) if len(trees) == 1 else f"{len(trees)} applications")
            return seen[-1] == expected

        try:
            wait_until(landed, 30, f"the focus on {expected} ({what})", interval=0.2)
        except AssertionError as failure:
            raise AssertionError(f"{failure}; it was on {seen[-1]}") from None

    def act(self, actions):
        for kind, value in actions:
            if kind == "keys":
                x11.keys(self.display.name, *value)
            else:
                x11.type_text(self.display.name, value)

    def check_fields(self, step, tree):
        """The screen's text fields are named by their text alone, required, and invalid only
        when the step says so."""
        found = [(n["role"], n["name"]) for n in text_fields(tree)]
        self.assertEqual(found, step.fields, f"{step.name}: the text fields")
        for node in text_fields(tree):
            self.assertIn("required", node["states"], f"{step.name}: {node['name']}")
            marked = "invalid entry" in node["states"]
            self.assertEqual(marked, step.invalid and node.get("text", "") == "",
                             f"{step.name}: {node['name']} marked invalid")

    def check_served(self, step):
        """The server's access log shows the step's requests; the server writes that log in
        batches (at least once a second), so it is read until they are there or 5 s have gone."""
        def short():
            log = self.server.log()
            return [line for line in set(step.served)
                    if len(re.findall(re.escape(line) + r"\b", log)) < step.served.count(line)]
        try:
            wait_until(lambda: not short(), 5, f"{step.name}: the access log")
        except wait_timeout:
            pass
        self.assertEqual(short(), [], f"{step.name}: requests missing from the access log")
