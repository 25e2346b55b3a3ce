import { describe, expect, it, vi } from 'vitest';
import { dropErrorText, readDrop, type DropData } from './readDrop';
import { DropFailure, NO_TARGET_TEXT, resolveDrop, type ResolveDeps } from './resolveDrop';

function file(name: string, extra: Record<string, unknown> = {}): File {
  return Object.assign(new File(['x'], name), extra);
}

function dropData(files: File[], formats: Record<string, string> = {}): DropData {
  return { files, getData: (format) => formats[format] ?? '' };
}

describe('readDrop', () => {
  it.each([
    { name: 'a file the web view placed on disk', data: dropData([file('Spotify.exe', { path: '/opt/spotify/spotify' })]), expected: { kind: 'path', path: '/opt/spotify/spotify' } },
    { name: 'a Windows shortcut, any case', data: dropData([file('Juego.LNK')]), expected: { kind: 'shortcut' } },
    { name: 'an Internet shortcut', data: dropData([file('web.url')]), expected: { kind: 'shortcut' } },
    { name: 'a desktop entry', data: dropData([file('firefox.desktop')]), expected: { kind: 'shortcut' } },
    {
      name: 'a Mozilla link with its title on the second line',
      data: dropData([], { 'text/x-moz-url': ' https://ejemplo.com/a \n Ejemplo \n', 'text/plain': 'https://otro.com' }),
      expected: { kind: 'url', url: 'https://ejemplo.com/a', title: 'Ejemplo' },
    },
    {
      name: 'only html and a uri list: the first web line, the anchor text as title',
      data: dropData([], {
        'text/uri-list': '# comentario\nftp://x.org/f\n  HTTPS://b.com/x  \nhttp://c.com',
        'text/html': '<p>hola</p><a href="https://b.com/x"> Página B </a><a>otra</a>',
      }),
      expected: { kind: 'url', url: 'HTTPS://b.com/x', title: 'Página B' },
    },
    { name: 'plain text that is a web link', data: dropData([], { 'text/plain': '  http://c.com/y ' }), expected: { kind: 'url', url: 'http://c.com/y', title: null } },
    { name: 'plain text that is no link', data: dropData([], { 'text/plain': 'hola mundo' }), expected: null },
    { name: 'another file', data: dropData([file('notas.txt')]), expected: { kind: 'unsupported', fileName: 'notas.txt' } },
    { name: 'a file with an empty path', data: dropData([file('Spotify.exe', { path: '' })]), expected: { kind: 'unsupported', fileName: 'Spotify.exe' } },
    { name: 'a link wins over an unsupported file', data: dropData([file('img.png')], { 'text/uri-list': 'https://img.com/i.png' }), expected: { kind: 'url', url: 'https://img.com/i.png', title: null } },
    { name: 'nothing at all', data: dropData([]), expected: null },
  ])('$name', ({ data, expected }) => {
    const item = readDrop(data);
    if (expected === null) expect(item).toBeNull();
    else expect(item).toMatchObject(expected);
  });
});

describe('dropErrorText', () => {
  it.each([
    {
      name: 'Spotify.exe',
      text: 'No puedo saber dónde está "Spotify.exe" al arrastrarlo suelto. Arrastra su acceso directo (el del escritorio o el menú Inicio) o, en el editor del botón, pulsa "Elegir programa o archivo…".',
    },
    {
      name: 'JUEGO.EXE',
      text: 'No puedo saber dónde está "JUEGO.EXE" al arrastrarlo suelto. Arrastra su acceso directo (el del escritorio o el menú Inicio) o, en el editor del botón, pulsa "Elegir programa o archivo…".',
    },
    {
      name: 'notas.txt',
      text: '"notas.txt" no es un acceso directo ni un enlace. Para abrir un archivo concreto, edita el botón y pulsa "Elegir programa o archivo…".',
    },
  ])('$name', ({ name, text }) => {
    expect(dropErrorText(name)).toBe(text);
  });
});

describe('resolveDrop', () => {
  function deps(answer: Record<string, unknown> | (() => never)) {
    const invoke = vi.fn(async () => (typeof answer === 'function' ? answer() : answer));
    const upload = vi.fn(async (bytes: Uint8Array, mime: string) => `https://img/${bytes.length}/${mime}`);
    return { invoke, upload } satisfies ResolveDeps;
  }
  const entry = (over: Record<string, unknown> = {}) => ({ target: '/usr/bin/firefox', name: 'Firefox', args: '', icon_base64: '', ...over });
  const shortcutFile = new File([new Uint8Array([1, 2, 3])], 'Firefox.desktop');

  it.each([
    {
      name: 'a path becomes an open_app without arguments',
      item: { kind: 'path', path: '/usr/share/applications/firefox.desktop' } as const,
      answer: entry(),
      call: ['resolve_shortcut', { path: '/usr/share/applications/firefox.desktop' }],
      expected: { label: 'Firefox', action_type: 'open_app', action_data: { target: '/usr/bin/firefox' }, image_path: null },
    },
    {
      name: 'arguments are kept, the icon stored as PNG',
      item: { kind: 'path', path: '/p' } as const,
      answer: entry({ args: '--private-window', icon_base64: btoa('abcd') }),
      call: ['resolve_shortcut', { path: '/p' }],
      expected: { action_data: { target: '/usr/bin/firefox', args: '--private-window' }, image_path: 'https://img/4/image/png' },
    },
    {
      name: 'a link: its title names the button, a web target opens as URL',
      item: { kind: 'url', url: 'https://ejemplo.com', title: 'Ejemplo' } as const,
      answer: entry({ target: 'HTTPS://ejemplo.com', name: 'ejemplo.com', args: 'ignored' }),
      call: ['resolve_shortcut', { path: 'https://ejemplo.com' }],
      expected: { label: 'Ejemplo', action_type: 'open_url', action_data: { target: 'HTTPS://ejemplo.com' } },
    },
    {
      name: 'a shortcut file travels as its bytes',
      item: { kind: 'shortcut', file: shortcutFile } as const,
      answer: entry(),
      call: ['resolve_shortcut_bytes', { filename: 'Firefox.desktop', bytes: [1, 2, 3] }],
      expected: { label: 'Firefox', action_type: 'open_app' },
    },
    {
      name: 'a long name keeps its first 30 characters',
      item: { kind: 'path', path: '/p' } as const,
      answer: entry({ name: 'A'.repeat(10) + 'ñ'.repeat(30) }),
      call: ['resolve_shortcut', { path: '/p' }],
      expected: { label: 'A'.repeat(10) + 'ñ'.repeat(20) },
    },
    {
      name: 'no name at all gives "Botón"',
      item: { kind: 'url', url: 'https://x.com', title: null } as const,
      answer: entry({ name: '', target: 'https://x.com' }),
      call: ['resolve_shortcut', { path: 'https://x.com' }],
      expected: { label: 'Botón' },
    },
  ])('$name', async ({ item, answer, call, expected }) => {
    const d = deps(answer);
    await expect(resolveDrop(item, d)).resolves.toMatchObject(expected);
    expect(d.invoke).toHaveBeenCalledWith(...call);
  });

  it.each([
    { name: 'no target', item: { kind: 'path', path: '/p' } as const, answer: entry({ target: '' }), text: NO_TARGET_TEXT },
    { name: 'an unsupported file', item: { kind: 'unsupported', fileName: 'notas.txt' } as const, answer: entry(), text: dropErrorText('notas.txt') },
  ])('fails with the text to show: $name', async ({ item, answer, text }) => {
    const d = deps(answer);
    const failure = resolveDrop(item, d);
    await expect(failure).rejects.toBeInstanceOf(DropFailure);
    await expect(failure).rejects.toThrow(text);
    expect(d.upload).not.toHaveBeenCalled();
  });

  it('passes the resolver\'s own error text on', async () => {
    const d = deps(() => {
      throw 'no existe el archivo: /p';
    });
    await expect(resolveDrop({ kind: 'path', path: '/p' }, d)).rejects.toBe('no existe el archivo: /p');
  });
});
