<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>2.0 Stereo</source>
        <translation>Стерео 2.0</translation>
    </message>
    <message>
        <source>5.1 Surround</source>
        <translation>Объёмный звук 5.1</translation>
    </message>
    <message>
        <source>7.1 Surround</source>
        <translation>Объёмный звук 7.1</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the existing profile?</source>
        <translation>Вы действительно хотите удалить существующий профиль?</translation>
    </message>
    <message>
        <source>Audio Controller: %1</source>
        <translation>Аудиоконтроллер: %1</translation>
    </message>
    <message>
        <source>Audio Driver Version: %1</source>
        <translation>Версия аудиодрайвера: %1</translation>
    </message>
    <message>
        <source>Balance</source>
        <translation>Баланс</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Cinema</source>
        <translation>Кинотеатр</translation>
    </message>
    <message>
        <source>Control Levels</source>
        <translation>Регулировка уровней</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Control Panel</source>
        <translation>Управление игровой гарнитурой Quillon</translation>
    </message>
    <message>
        <source>Quillon Gaming Headset Software Version: %1</source>
        <translation>Версия ПО игровой гарнитуры Quillon: %1</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>По умолчанию</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Delete Profile</source>
        <translation>Удаление профиля</translation>
    </message>
    <message>
        <source>DirectX Version: %1</source>
        <translation>Версия DirectX: %1</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>Эквалайзер</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source>Hall</source>
        <translation>Концертный зал</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Сведения</translation>
    </message>
    <message>
        <source>Virtual surround and matrix decoding by the Quillon audio team.
Quillon and the Q symbol are trademarks of the Quillon project.
Confidential unpublished works.
Copyright 2004 the Quillon project.
All rights reserved.</source>
        <translation>Виртуальный объёмный звук и матричное декодирование — аудиокоманда Quillon.
Quillon и символ Q являются товарными знаками проекта Quillon.
Конфиденциальные неопубликованные работы.
Copyright 2004 проект Quillon.
Все права защищены.</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Микрофон</translation>
    </message>
    <message>
        <source>Microphone Check</source>
        <translation>Проверка микрофона</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>Мой профиль</translation>
    </message>
    <message>
        <source>New Profile</source>
        <translation>Новый профиль</translation>
    </message>
    <message>
        <source>Now Playing</source>
        <translation>Сейчас играет</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
    <message>
        <source>Preset EQ&apos;s cannot be erased.</source>
        <translation>Предустановленные эквалайзеры нельзя удалить.</translation>
    </message>
    <message>
        <source>Profile Name</source>
        <translation>Имя профиля</translation>
    </message>
    <message>
        <source>Quadraphonic</source>
        <translation>Квадрофония</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Сброс</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Восстановить</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Source Type</source>
        <translation>Тип источника</translation>
    </message>
    <message>
        <source>Studio</source>
        <translation>Студия</translation>
    </message>
    <message>
        <source>Surround</source>
        <translation>Объёмный звук</translation>
    </message>
    <message>
        <source>Surround sound has not yet been heard</source>
        <translation>Объёмный звук ещё не воспроизводился</translation>
    </message>
    <message>
        <source>Surround sound last heard at</source>
        <translation>Объёмный звук последний раз звучал</translation>
    </message>
    <message>
        <source>This name already exists.</source>
        <translation>Такое имя уже существует.</translation>
    </message>
    <message>
        <source>This name is not valid.</source>
        <translation>Недопустимое имя.</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Громкость</translation>
    </message>
    <message>
        <source>%1%2 dB</source>
        <translation>%1%2 дБ</translation>
    </message>
    <message>
        <source>Audio Server: %1</source>
        <translation>Аудиосервер: %1</translation>
    </message>
    <message>
        <source>Equalizer band %1</source>
        <translation>Полоса эквалайзера %1</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Свернуть</translation>
    </message>
    <message>
        <source>Mute Microphone</source>
        <translation>Выключить микрофон</translation>
    </message>
    <message>
        <source>Mute Volume</source>
        <translation>Выключить звук</translation>
    </message>
    <message>
        <source>Save as New Profile</source>
        <translation>Сохранить как новый профиль</translation>
    </message>
    <message>
        <source>Web Site</source>
        <translation>Веб-сайт</translation>
    </message>
    <message>
        <source>Import correction curve...</source>
        <translation>Импорт кривой коррекции...</translation>
    </message>
    <message>
        <source>Makes a profile from a headphone correction curve file</source>
        <translation>Создаёт профиль из файла кривой коррекции наушников</translation>
    </message>
    <message>
        <source>Import correction curve</source>
        <translation>Импорт кривой коррекции</translation>
    </message>
    <message>
        <source>Correction curves (*.txt *.csv)</source>
        <translation>Кривые коррекции (*.txt *.csv)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Все файлы (*)</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>Не удаётся прочитать %1: %2</translation>
    </message>
    <message>
        <source>%1 is larger than a correction curve can be.</source>
        <translation>%1 слишком велик для кривой коррекции.</translation>
    </message>
    <message>
        <source>%1, line %2: %3</source>
        <translation>%1, строка %2: %3</translation>
    </message>
    <message>
        <source>Remaining error: %1 dB RMS, %2 dB at most</source>
        <translation>Остаточная погрешность: %1 дБ СКЗ, не более %2 дБ</translation>
    </message>
    <message>
        <source>Clipping</source>
        <translation>Перегрузка</translation>
    </message>
    <message>
        <source>No band is raised: lower the volume.</source>
        <translation>Ни одна полоса не поднята: уменьшите громкость.</translation>
    </message>
    <message>
        <source>%1 (now +%2 dB)</source>
        <translation>%1 (сейчас +%2 дБ)</translation>
    </message>
    <message>
        <source>Lower the raised bands: %1.</source>
        <translation>Опустите поднятые полосы: %1.</translation>
    </message>
    <message>
        <source>%1 samples clipped in the last second.</source>
        <translation>%1 отсчётов перегружено за последнюю секунду.</translation>
    </message>
    <message>
        <source>Click to hear this speaker</source>
        <translation>Щёлкните, чтобы услышать этот динамик</translation>
    </message>
    <message>
        <source>Turn surround on to hear the speakers.</source>
        <translation>Включите объёмный звук, чтобы услышать динамики.</translation>
    </message>
    <message>
        <source>This speaker is not in the headset's speaker layout.</source>
        <translation>Этого динамика нет в конфигурации гарнитуры.</translation>
    </message>
    <message>
        <source>This headset cannot play the speaker test.</source>
        <translation>Эта гарнитура не может воспроизвести проверку динамиков.</translation>
    </message>
    <message>
        <source>Connected to %1.</source>
        <translation>Подключено: %1.</translation>
    </message>
    <message>
        <source>The headset is gone: it was unplugged, or the headset service (sonavexd) stopped.</source>
        <translation>Гарнитура пропала: её отключили, или служба гарнитуры (sonavexd) остановилась.</translation>
    </message>
    <message>
        <source>No headset found. Plug it in; if it is plugged in, start the headset service (sonavexd).</source>
        <translation>Гарнитура не найдена. Подключите её; если она подключена, запустите службу гарнитуры (sonavexd).</translation>
    </message>
    <message>
        <source>This page cannot be found:</source>
        <translation>Страница не найдена:</translation>
    </message>
    <message>
        <source>No program to show this page was found:</source>
        <translation>Не найдена программа для показа этой страницы:</translation>
    </message>
</context>
</TS>
