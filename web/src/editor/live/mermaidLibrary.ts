// The diagram library on its own, so that it is loaded as one chunk on the first diagram.
export { default } from 'mermaid'
