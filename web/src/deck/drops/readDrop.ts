// What the user dropped from outside the page (a file manager, a browser), classified before it is turned
// into a button.

export type DroppedItem =
  | { kind: 'path'; path: string }
  | { kind: 'shortcut'; file: File }
  | { kind: 'url'; url: string; title: string | null }
  | { kind: 'unsupported'; fileName: string };

// The part of a drag's data this reads; a real DataTransfer is one.
export interface DropData {
  readonly files: ArrayLike<File>;
  getData(format: string): string;
}

// Windows shortcuts and Internet shortcuts, and the desktop entries that play their part on Linux.
const SHORTCUT_FILE = /\.(lnk|url|desktop)$/i;
const WEB_LINK = /^https?:\/\//i;

export const PICK_PROGRAM_TEXT = 'Elegir programa o archivo…';

function firstAnchorText(html: string): string | null {
  if (html === '') return null;
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const text = doc.querySelector('a')?.textContent?.trim() ?? '';
  return text === '' ? null : text;
}

function linkOf(data: DropData): { url: string; title: string | null } | null {
  const moz = data.getData('text/x-moz-url');
  if (moz.trim() !== '') {
    const [url = '', title = ''] = moz.split(/\r?\n/).map((l) => l.trim());
    if (url !== '') return { url, title: title === '' ? null : title };
  }
  const listed = data
    .getData('text/uri-list')
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => WEB_LINK.test(l));
  if (listed !== undefined) return { url: listed, title: null };
  const plain = data.getData('text/plain').trim();
  if (WEB_LINK.test(plain)) return { url: plain, title: null };
  return null;
}

export function readDrop(data: DropData): DroppedItem | null {
  const file = data.files.length > 0 ? data.files[0] : undefined;
  // Only a web view that knows the file's place on disk adds `path`.
  const path = (file as (File & { path?: unknown }) | undefined)?.path;
  if (typeof path === 'string' && path !== '') return { kind: 'path', path };
  if (file !== undefined && SHORTCUT_FILE.test(file.name)) return { kind: 'shortcut', file };
  const link = linkOf(data);
  if (link !== null) {
    const title = link.title ?? firstAnchorText(data.getData('text/html'));
    return { kind: 'url', url: link.url, title };
  }
  if (file !== undefined) return { kind: 'unsupported', fileName: file.name };
  return null;
}

export function dropErrorText(fileName: string): string {
  if (/\.exe$/i.test(fileName)) {
    return `No puedo saber dónde está "${fileName}" al arrastrarlo suelto. Arrastra su acceso directo (el del escritorio o el menú Inicio) o, en el editor del botón, pulsa "${PICK_PROGRAM_TEXT}".`;
  }
  return `"${fileName}" no es un acceso directo ni un enlace. Para abrir un archivo concreto, edita el botón y pulsa "${PICK_PROGRAM_TEXT}".`;
}
