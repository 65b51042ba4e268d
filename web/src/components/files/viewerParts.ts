// The parts of the files view that come from the viewer and the thumbnails: the preview window,
// the tile picture and the file text index driver. Until those land, plain stand-ins keep the view
// usable: a bare preview window, the big badge as the tile picture and an idle index.
import { defineComponent, h, ref } from 'vue'
import type { PropType } from 'vue'
import type { FileHit, IndexState, LocalNode } from '../../api'
import { fileTitle } from '../../lib/fileKinds'
import FileBadge from './FileBadge.vue'

export const FilePreview = defineComponent({
  name: 'FilePreview',
  props: {
    file: { type: Object as PropType<LocalNode>, required: true },
    index: { type: Number, required: true },
    total: { type: Number, required: true },
    where: { type: String, default: '' },
    startAt: { type: Object as PropType<FileHit | null>, default: null },
  },
  emits: { close: () => true, step: (_by: number) => true, open: () => true },
  setup(props, { emit }) {
    return () =>
      h('div', { class: 'file-preview', role: 'dialog', 'aria-label': `Просмотр: ${fileTitle(props.file)}` }, [
        h('span', `${props.index + 1} из ${props.total}`),
        h('button', { type: 'button', title: 'Предыдущий', disabled: props.index <= 0, onClick: () => emit('step', -1) }, '‹'),
        h('button', { type: 'button', title: 'Следующий', disabled: props.index >= props.total - 1, onClick: () => emit('step', 1) }, '›'),
        h('button', { type: 'button', onClick: () => emit('open') }, 'Открыть'),
        h('button', { type: 'button', 'aria-label': 'Закрыть', onClick: () => emit('close') }, '×'),
      ])
  },
})

export const FileThumb = defineComponent({
  name: 'FileThumb',
  props: {
    file: { type: Object as PropType<LocalNode>, required: true },
    fill: { type: Boolean, default: false },
    contain: { type: Boolean, default: false },
  },
  setup(props) {
    return () => h('div', { class: 'file-thumb' }, [h(FileBadge, { file: props.file, big: true })])
  },
})

/** The last state the index driver saw, or null before its first answer. */
export const fileIndexState = ref<IndexState | null>(null)

/** Starts the index driver, or asks the running one for one more pass. */
export function runFileIndex(): void {}

/** Makes the running driver stop after its current step. */
export function stopFileIndex(): void {}
