'''Un área de notificación de prueba (org.kde.StatusNotifierWatcher) para python3-dbusmock.

Anota cada llamada, como todo objeto de dbusmock. Con el parámetro {"rechazar": true} responde
a RegisterStatusNotifierItem con un error.
'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    registrar = ''
    if parameters.get('rechazar'):
        registrar = ("raise dbus.exceptions.DBusException('no se aceptan íconos', "
                     "name='org.freedesktop.DBus.Error.AccessDenied')")
    mock.AddMethods(MAIN_IFACE, [
        ('RegisterStatusNotifierItem', 's', '', registrar),
        ('RegisterStatusNotifierHost', 's', '', ''),
    ])
    mock.AddProperties(MAIN_IFACE, {
        'RegisteredStatusNotifierItems': dbus.Array([], signature='s'),
        'IsStatusNotifierHostRegistered': True,
        'ProtocolVersion': dbus.Int32(0),
    })
