// A popover to choose a button's icon: Lucide icons, brand logos or one of a few emoji.
import { useEffect, useMemo, useRef, useState } from 'react';
import { IconGlyph } from '../../icons/IconGlyph';
import { loadAllIcons } from '../../icons/iconShards';
import { useEscapeKey } from '../../ui/useEscapeKey';
import { PICKER_EMOJI } from './editorChoices';

export type PickerTab = 'lucide' | 'brands' | 'emoji';

const TABS: { id: PickerTab; label: string }[] = [
  { id: 'lucide', label: 'Iconos' },
  { id: 'brands', label: 'Marcas' },
  { id: 'emoji', label: 'Emoji' },
];

const PLACEHOLDERS: Record<Exclude<PickerTab, 'emoji'>, string> = {
  lucide: 'Buscar icono… (ej. microfono, volumen)',
  brands: 'Buscar marca… (ej. discord, spotify)',
};

export const ICON_RESULT_LIMIT = 150;

type SearchIcons = (typeof import('../../icons/searchIcons'))['searchIcons'];

// The whole catalogue and every shard, loaded when a picker first opens: no page carries them before.
let searchLoad: Promise<SearchIcons> | null = null;
function loadSearch(): Promise<SearchIcons> {
  searchLoad ??= Promise.all([import('../../icons/searchIcons'), loadAllIcons()]).then(([module]) => module.searchIcons);
  return searchLoad;
}

export interface IconPickerProps {
  value: string;
  onPick: (value: string) => void;
  onClose: () => void;
}

export function IconPicker({ value, onPick, onClose }: IconPickerProps) {
  const [tab, setTab] = useState<PickerTab>('lucide');
  const [query, setQuery] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const [searchIcons, setSearchIcons] = useState<SearchIcons | null>(null);
  useEscapeKey(onClose);

  useEffect(() => {
    let open = true;
    void loadSearch().then((found) => open && setSearchIcons(() => found));
    return () => {
      open = false;
    };
  }, []);

  useEffect(() => {
    search.current?.focus();
  }, [tab]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) onClose();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [onClose]);

  const results = useMemo(
    () => (tab === 'emoji' || searchIcons === null ? [] : searchIcons(query, tab, ICON_RESULT_LIMIT)),
    [tab, query, searchIcons],
  );
  const pick = (v: string) => {
    onPick(v);
    onClose();
  };

  return (
    <div ref={box} className="icon-picker" role="dialog" aria-label="Elegir icono">
      <div className="icon-picker-tabs" role="tablist">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={tab === t.id}
            className={tab === t.id ? 'active' : ''}
            onClick={() => {
              setTab(t.id);
              setQuery('');
            }}
          >
            {t.label}
          </button>
        ))}
      </div>
      {tab !== 'emoji' && (
        <input
          ref={search}
          className="icon-picker-search"
          type="search"
          placeholder={PLACEHOLDERS[tab]}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
      )}
      <div className="icon-picker-grid">
        {tab === 'emoji'
          ? PICKER_EMOJI.map((emoji) => (
              <button key={emoji} type="button" title={emoji} className={emoji === value ? 'current' : ''} onClick={() => pick(emoji)}>
                {emoji}
              </button>
            ))
          : results.map((icon) => (
              <button key={icon.id} type="button" title={icon.name} className={icon.id === value ? 'current' : ''} onClick={() => pick(icon.id)}>
                <IconGlyph id={icon.id} />
              </button>
            ))}
      </div>
      {tab !== 'emoji' && searchIcons !== null && results.length === 0 && <p className="icon-picker-empty">Sin resultados para "{query}"</p>}
    </div>
  );
}
