# Opens a local shell tab of its own, reads its screen, prints the row it looked
# for and closes the tab again.
from corvaso import app

tab = app.Session.Connect({'name': 'Second shell', 'protocol': 'Local Shell', 'shell': '/bin/sh',
                           'shellArgs': '', 'environment': 'PS1=second$ '})
screen = tab.Screen
screen.Send('echo "sec""ond-$((20+22))"\r')
if not screen.WaitForString('second-42', 10):
    raise SystemExit('the new tab never answered')
rows = [screen.Get(row, 1, row, screen.Columns).rstrip() for row in range(1, screen.Rows + 1)]
print('screen row:', next(row for row in rows if row.startswith('second-42')))
tab.Close()
