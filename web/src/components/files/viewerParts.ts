// The viewer's and the thumbnails' parts that the files view uses, in one place.
export { default as FilePreview } from './FilePreview.vue'
export { default as FileThumb } from './FileThumb.vue'
export { fileIndexState, runFileIndex, stopFileIndex } from '../../stores/fileIndex'
