// Turns a dropped program, shortcut or link into the button it proposes, through the desktop program's
// shortcut resolver.
import { invoke as bridgeInvoke } from '../../shell/bridge';
import { uploadButtonImage } from '../uploadButtonImage';
import { dropErrorText, type DroppedItem } from './readDrop';

// What the resolver answers for a shortcut, a program or a link.
export interface AppEntry {
  target: string;
  name: string;
  args: string;
  icon_base64: string;
}

export interface ProposedButton {
  label: string;
  action_type: 'open_app' | 'open_url';
  action_data: Record<string, unknown>;
  image_path: string | null;
}

export const NO_TARGET_TEXT = 'No he podido leer a qué apunta ese acceso directo.';
export const MAX_DROP_LABEL = 30;

export interface ResolveDeps {
  invoke: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  upload: (bytes: Uint8Array, mime: string) => Promise<string>;
}

const defaultDeps: ResolveDeps = { invoke: bridgeInvoke, upload: (bytes, mime) => uploadButtonImage(bytes, mime) };

export function isWebTarget(target: string): boolean {
  return /^https?:\/\//i.test(target);
}

export function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function asAppEntry(value: unknown): AppEntry {
  const v = (value ?? {}) as Partial<Record<keyof AppEntry, unknown>>;
  const text = (x: unknown) => (typeof x === 'string' ? x : '');
  return { target: text(v.target), name: text(v.name), args: text(v.args), icon_base64: text(v.icon_base64) };
}

export class DropFailure extends Error {}

// Asks the resolver about a dropped item; the suggested name is the link's title, when it had one.
export async function resolveItem(item: DroppedItem, deps: Pick<ResolveDeps, 'invoke'> = defaultDeps): Promise<{ entry: AppEntry; suggested: string | null }> {
  switch (item.kind) {
    case 'path':
      return { entry: asAppEntry(await deps.invoke('resolve_shortcut', { path: item.path })), suggested: null };
    case 'url':
      return { entry: asAppEntry(await deps.invoke('resolve_shortcut', { path: item.url })), suggested: item.title };
    case 'shortcut': {
      const bytes = Array.from(new Uint8Array(await item.file.arrayBuffer()));
      const entry = asAppEntry(await deps.invoke('resolve_shortcut_bytes', { filename: item.file.name, bytes }));
      return { entry, suggested: null };
    }
    case 'unsupported':
      throw new DropFailure(dropErrorText(item.fileName));
  }
}

export function actionOfTarget(entry: AppEntry): Pick<ProposedButton, 'action_type' | 'action_data'> {
  if (isWebTarget(entry.target)) return { action_type: 'open_url', action_data: { target: entry.target } };
  const action_data: Record<string, unknown> = { target: entry.target };
  if (entry.args !== '') action_data.args = entry.args;
  return { action_type: 'open_app', action_data };
}

// Fails with the text to show: the resolver's own, or one of ours.
export async function resolveDrop(item: DroppedItem, deps: ResolveDeps = defaultDeps): Promise<ProposedButton> {
  const { entry, suggested } = await resolveItem(item, deps);
  if (entry.target === '') throw new DropFailure(NO_TARGET_TEXT);
  const image_path = entry.icon_base64 !== '' ? await deps.upload(base64Bytes(entry.icon_base64), 'image/png') : null;
  const name = suggested || entry.name || 'Botón';
  return { label: Array.from(name).slice(0, MAX_DROP_LABEL).join(''), ...actionOfTarget(entry), image_path };
}
