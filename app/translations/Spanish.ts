<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>2.0 Stereo</source>
        <translation>Estéreo 2.0</translation>
    </message>
    <message>
        <source>5.1 Surround</source>
        <translation>Envolvente 5.1</translation>
    </message>
    <message>
        <source>7.1 Surround</source>
        <translation>Envolvente 7.1</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the existing profile?</source>
        <translation>¿Seguro que desea eliminar el perfil existente?</translation>
    </message>
    <message>
        <source>Audio Controller: %1</source>
        <translation>Controladora de audio: %1</translation>
    </message>
    <message>
        <source>Audio Driver Version: %1</source>
        <translation>Versión del controlador de audio: %1</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>Balance</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation>Cine</translation>
    </message>
    <message>
        <source>Control Levels</source>
        <translation>Control de niveles</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Control Panel</source>
        <translation>Control de auriculares de juego Quillon</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Software Version: %1</source>
        <translation>Versión del software de los auriculares para juegos Quillon: %1</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Predeterminado</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Delete Profile</source>
        <translation>Eliminar perfil</translation>
    </message>
    <message>
        <source>DirectX Version: %1</source>
        <translation>Versión de DirectX: %1</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>Ecualizador</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>Hall</source>
        <translation>Sala de conciertos</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Información</translation>
    </message>
    <message>
        <source>Virtual surround and matrix decoding by the Quillon audio team.
Quillon and the Q symbol are trademarks of the Quillon project.
Confidential unpublished works.
Copyright 2004 the Quillon project.
All rights reserved.</source>
        <translation>Sonido envolvente virtual y decodificación matricial del equipo de audio de Quillon.
Quillon y el símbolo Q son marcas comerciales del proyecto Quillon.
Obras confidenciales no publicadas.
Copyright 2004 proyecto Quillon.
Reservados todos los derechos.</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Micrófono</translation>
    </message>
    <message>
        <source>Microphone Check</source>
        <translation>Prueba de micrófono</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>Mi perfil</translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation>Nuevo perfil</translation>
    </message>
    <message>
        <source>Now Playing</source>
        <translation>Reproduciendo</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>Preset EQ&apos;s cannot be erased.</source>
        <translation>Los ecualizadores predefinidos no se pueden borrar.</translation>
    </message>
    <message>
        <source>Profile Name</source>
        <translation>Nombre del perfil</translation>
    </message>
    <message>
        <source>Quadraphonic</source>
        <translation>Cuadrafónico</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Restaurar</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Restaurar</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Source Type</source>
        <translation>Tipo de fuente</translation>
    </message>
    <message>
        <source>Studio</source>
        <translation>Estudio</translation>
    </message>
    <message>
        <source>Surround</source>
        <translation>Sonido envolvente</translation>
    </message>
    <message>
        <source>Surround sound has not yet been heard</source>
        <translation>Todavía no se ha oído sonido envolvente</translation>
    </message>
    <message>
        <source>Surround sound last heard at</source>
        <translation>Sonido envolvente oído por última vez el</translation>
    </message>
    <message>
        <source>This name already exists.</source>
        <translation>Este nombre ya existe.</translation>
    </message>
    <message>
        <source>This name is not valid.</source>
        <translation>Este nombre no es válido.</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volumen</translation>
    </message>
    <message>
        <source>%1%2 dB</source>
        <translation>%1%2 dB</translation>
    </message>
    <message>
        <source>Audio Server: %1</source>
        <translation>Servidor de audio: %1</translation>
    </message>
    <message>
        <source>Equalizer band %1</source>
        <translation>Banda del ecualizador %1</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Ayuda</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Minimizar</translation>
    </message>
    <message>
        <source>Mute Microphone</source>
        <translation>Silenciar el micrófono</translation>
    </message>
    <message>
        <source>Mute Volume</source>
        <translation>Silenciar el sonido</translation>
    </message>
    <message>
        <source>Save as New Profile</source>
        <translation>Guardar como perfil nuevo</translation>
    </message>
    <message>
        <source>Web Site</source>
        <translation>Sitio web</translation>
    </message>
    <message>
        <source>Import correction curve...</source>
        <translation>Importar curva de corrección...</translation>
    </message>
    <message>
        <source>Makes a profile from a headphone correction curve file</source>
        <translation>Crea un perfil a partir de un archivo de curva de corrección de auriculares</translation>
    </message>
    <message>
        <source>Import correction curve</source>
        <translation>Importar curva de corrección</translation>
    </message>
    <message>
        <source>Correction curves (*.txt *.csv)</source>
        <translation>Curvas de corrección (*.txt *.csv)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Todos los archivos (*)</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>No se puede leer %1: %2</translation>
    </message>
    <message>
        <source>%1 is larger than a correction curve can be.</source>
        <translation>%1 es demasiado grande para una curva de corrección.</translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation>%1, línea %2: %3</translation>
    </message>
    <message>
        <source>Remaining error: %1 dB RMS, %2 dB at most</source>
        <translation>Error restante: %1 dB RMS, como máximo %2 dB</translation>
    </message>
    <message>
        <source>Clipping</source>
        <translation>Saturación</translation>
    </message>
    <message>
        <source>No band is raised: lower the volume.</source>
        <translation>Ninguna banda está elevada: baje el volumen.</translation>
    </message>
    <message>
        <source>%1 (now +%2 dB)</source>
        <translation>%1 (ahora +%2 dB)</translation>
    </message>
    <message>
        <source>Lower the raised bands: %1.</source>
        <translation>Baje las bandas elevadas: %1.</translation>
    </message>
    <message>
        <source>%1 samples clipped in the last second.</source>
        <translation>%1 muestras saturadas en el último segundo.</translation>
    </message>
    <message>
        <source>Click to hear this speaker</source>
        <translation>Haga clic para oír este altavoz</translation>
    </message>
    <message>
        <source>Turn surround on to hear the speakers.</source>
        <translation>Active el sonido envolvente para oír los altavoces.</translation>
    </message>
    <message>
        <source>This speaker is not in the headset's speaker layout.</source>
        <translation>Este altavoz no está en la disposición de altavoces de los auriculares.</translation>
    </message>
    <message>
        <source>This headset cannot play the speaker test.</source>
        <translation>Estos auriculares no pueden reproducir la prueba de altavoces.</translation>
    </message>
    <message>
        <source>Connected to %1.</source>
        <translation>Conectado a %1.</translation>
    </message>
    <message>
        <source>The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.</source>
        <translation>Los auriculares ya no están: se desconectaron o el servicio de auriculares (sonavexd) se detuvo.</translation>
    </message>
    <message>
        <source>No headset found. Plug it in; if it is plugged in, start the headset service (sonavexd).</source>
        <translation>No se encontraron auriculares. Conéctelos; si ya lo están, inicie el servicio de auriculares (sonavexd).</translation>
    </message>
    <message>
        <source>This page cannot be found:</source>
        <translation>No se encuentra esta página:</translation>
    </message>
    <message>
        <source>No program to show this page was found:</source>
        <translation>No se encontró ningún programa para mostrar esta página:</translation>
    </message>
</context>
</TS>
